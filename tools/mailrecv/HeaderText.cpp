/*
 * Turns raw header bytes into one line of text for a terminal. HeaderText splits the value into
 * encoded words and the text around them, decodes each by its own rule and cleans up the joined
 * result. HeaderDate formats a date it can parse and hands anything else to HeaderText.
 */
#include "HeaderText.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QStringDecoder>

namespace {

QString Printable(QString Text) {
    // The line and paragraph separators are not in the control category, so they are named here.
    for (QChar& c : Text)
        if (c.category() == QChar::Other_Control || c == QChar(0x2028) || c == QChar(0x2029))
            c = QChar(0xFFFD);
    return Text;
}

// 8-bit text outside encoded words: UTF-8 when it is, else the Central European code page.
QString RawText(const QByteArray& Bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(Bytes);
    if (!utf8.hasError())
        return text;
    // Whether this code page is available depends on how Qt was built; Latin-1, which can decode
    // any byte, is the last resort.
    QStringDecoder cp1250("windows-1250");
    return cp1250.isValid() ? cp1250.decode(Bytes) : QString::fromLatin1(Bytes);
}

QByteArray QDecode(const QByteArray& Text) {
    QByteArray out;
    for (qsizetype i = 0; i < Text.size(); ++i) {
        // "=41_b" becomes "A b". An equals sign without two hex digits after it stays as it is, so
        // damaged input loses nothing.
        if (Text[i] == '_') {
            out += ' ';
        } else if (Text[i] == '=' && i + 2 < Text.size() && isxdigit(uchar(Text[i + 1])) &&
                   isxdigit(uchar(Text[i + 2]))) {
            out += char(Text.mid(i + 1, 2).toInt(nullptr, 16));
            i += 2;
        } else {
            out += Text[i];
        }
    }
    return out;
}

} // namespace

QString HeaderText(const std::string& Raw) {
    static const QRegularExpression word(R"(=\?([^?\s]+)\?([bBqQ])\?([^?\s]*)\?=)");
    const QByteArray bytes = QByteArray::fromStdString(Raw);
    // Latin-1 gives one character for each byte, so positions found in this string also index the
    // bytes. Decoding as UTF-8 first would shift them.
    const QString latin = QString::fromLatin1(bytes);
    QString result;
    qsizetype at = 0;
    bool lastWasWord = false;
    QRegularExpressionMatchIterator it = word.globalMatch(latin);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const QByteArray between = bytes.mid(at, match.capturedStart() - at);
        // Blanks between two encoded words belong to neither.
        if (!(lastWasWord && between.trimmed().isEmpty()))
            result += RawText(between);
        QByteArray charset = match.captured(1).toLatin1();
        // "utf-8*en" becomes "utf-8".
        charset = charset.left(charset.indexOf('*') < 0 ? charset.size()
                                                        : charset.indexOf('*')); // RFC 2231 language
        const QByteArray encoded = match.captured(3).toLatin1();
        const QByteArray decoded =
            match.captured(2).toUpper() == "B" ? QByteArray::fromBase64(encoded) : QDecode(encoded);
        QStringDecoder decoder(charset.constData());
        // A word in an unknown charset is still shown, read like raw text.
        result += decoder.isValid() ? decoder.decode(decoded) : RawText(decoded);
        at = match.capturedEnd();
        lastWasWord = true;
    }
    result += RawText(bytes.mid(at));
    // The order matters: simplified first turns tabs and line breaks into single blanks, and
    // Printable then replaces the control characters that are left. The other way round, each tab
    // would become a replacement character.
    return Printable(result.simplified());
}

QString HeaderDate(const std::string& Raw) {
    QString text = QString::fromLatin1(QByteArray::fromStdString(Raw)).simplified();
    // Qt's parser takes no comment after the zone ("+0100 (CET)").
    static const QRegularExpression comment(R"(\s*\([^)]*\)\s*$)");
    // "Mon, 7 Dec 2026 10:00:00 +0100 (CET)" loses its " (CET)".
    text.remove(comment);
    const QDateTime date = QDateTime::fromString(text, Qt::RFC2822Date);
    if (!date.isValid())
        return HeaderText(Raw);
    return date.toLocalTime().toString("yyyy-MM-dd HH:mm");
}
