/*
 * Walks the text once, so a CR LF pair gives one LF: "a\r\r\nb" becomes "a\n\nb".
 */
#include "platform/core/LineBreaks.h"

QString WithLfLineBreaks(const QString& Text) {
    QString result;
    result.reserve(Text.size());
    for (qsizetype i = 0; i < Text.size(); ++i) {
        const QChar c = Text[i];
        if (c == u'\r') {
            result += u'\n';
            if (i + 1 < Text.size() && Text[i + 1] == u'\n')
                ++i;
        } else {
            result += c;
        }
    }
    return result;
}
