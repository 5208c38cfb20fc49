/*
 * Encodes octet by octet, choosing between the character itself and an =XX escape, and breaks the
 * output softly before a line would pass 76 columns.
 */
#include "QuotedPrintable.h"

namespace {

constexpr size_t MaxLine = 76;
const char* const Hex = "0123456789ABCDEF";

bool IsBlank(char C) {
    return C == ' ' || C == '\t';
}

} // namespace

void AppendQuotedPrintableLine(const char* Data, size_t Size, std::string& Out) {
    size_t column = 0;
    for (size_t i = 0; i < Size; ++i) {
        const unsigned char c = static_cast<unsigned char>(Data[i]);
        const bool last = i + 1 == Size;
        bool literal = (c >= 33 && c <= 126 && c != '=') || (IsBlank(static_cast<char>(c)) && !last);
        // Room for the soft break's "=" unless this is the line's last octet.
        if (column + (literal ? 1 : 3) > (last ? MaxLine : MaxLine - 1)) {
            Out += "=\r\n";
            column = 0;
        }
        // Tested after the break above, because a soft break can itself move a "From " to the
        // front of a line. The escape gives "=46rom ".
        if (column == 0 && c == 'F' && Size - i >= 5 && std::string(Data + i, 5) == "From ")
            literal = false;
        if (literal) {
            Out += static_cast<char>(c);
            column += 1;
        } else {
            Out += '=';
            Out += Hex[c >> 4];
            Out += Hex[c & 15];
            column += 3;
        }
    }
    Out += "\r\n";
}
