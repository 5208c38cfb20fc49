#include "platform/core/Locale.h"

#include "platform/core/CodePage.h"

#include <QCollator>
#include <QDate>
#include <QLocale>
#include <QString>

int AnsiCompareText(const std::string& S1, const std::string& S2) {
    const QString a = FromCodePage(S1), b = FromCodePage(S2);
    thread_local QCollator collator = [] {
        QCollator c(QLocale::system());
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    const int c = collator.compare(a, b);
    if (c != 0)
        return c;
    // The collator may ignore differences that are not of letter case; keep those apart.
    return a.toCaseFolded().compare(b.toCaseFolded());
}
