/*
 * Makes outside text fit to show by putting U+FFFD in place of unwanted characters, and classifies
 * characters that mislead a reader. The std::string overload converts to QString and back around
 * the QString one. SingleLineText combines the same control test with IsHiddenFormatting, which in
 * turn includes IsDirectionMark.
 */
#include "platform/core/PrintableText.h"

#include "platform/core/CodePage.h"

namespace {
bool IsControl(QChar C) {
    return C.category() == QChar::Other_Control;
}
} // namespace

QString PrintableText(const QString& Text, bool KeepLineBreaks) {
    QString result = Text;
    // Mixed and repeated line ends go as well: "ab\r\n\n" becomes "ab".
    while (result.endsWith(u'\n') || result.endsWith(u'\r'))
        result.chop(1);
    for (qsizetype i = 0; i < result.size(); ++i) {
        // Removing the CR brings its LF to index i, where the next test keeps it; a lone CR falls
        // through and becomes U+FFFD.
        if (KeepLineBreaks && result[i] == u'\r' && i + 1 < result.size() && result[i + 1] == u'\n')
            result.remove(i, 1);
        if (KeepLineBreaks && result[i] == u'\n')
            continue;
        if (IsControl(result[i]))
            result[i] = QChar(0xFFFD);
    }
    return result;
}

std::string PrintableText(const std::string& Text, bool KeepLineBreaks) {
    return ToCodePage(PrintableText(FromCodePage(Text), KeepLineBreaks));
}

bool IsDirectionMark(char32_t C) {
    return C == 0x200E || C == 0x200F || C == 0x061C || (C >= 0x202A && C <= 0x202E) ||
           (C >= 0x2066 && C <= 0x2069);
}

bool IsHiddenFormatting(char32_t C) {
    return IsDirectionMark(C) || (C >= 0x200B && C <= 0x200D) || (C >= 0x2060 && C <= 0x2064) ||
           C == 0xFEFF || C == 0x180E || C == 0x2028 || C == 0x2029;
}

bool IsSlashLookAlike(char32_t C) {
    switch (C) {
    case 0x2044: // fraction slash
    case 0x2215: // division slash
    case 0x2216: // set minus
    case 0x2571:
    case 0x2572: // box drawings diagonals
    case 0x29F5: // reverse solidus operator
    case 0x29F8: // big solidus
    case 0x29F9: // big reverse solidus
    case 0xFF0F: // fullwidth solidus
    case 0xFF3C: // fullwidth reverse solidus
        return true;
    default:
        return false;
    }
}

QString SingleLineText(const QString& Text) {
    QString result = Text;
    // The listed characters fit in one UTF-16 unit, so testing unit by unit finds them, and half
    // of a surrogate pair matches none.
    for (QChar& c : result)
        if (IsControl(c) || IsHiddenFormatting(c.unicode()))
            c = QChar(0xFFFD);
    return result;
}
