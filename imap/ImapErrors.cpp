/*
 * Makes the server's text fit for display in one pass: well-formed UTF-8 is copied, and whatever
 * is a control character or breaks the encoding becomes U+FFFD, so the result is valid UTF-8 for
 * whatever bytes come in.
 */
#include "imap/ImapErrors.h"

std::string ImapPrintable(const std::string& Text) {
    static const char Replacement[] = "\xEF\xBF\xBD";
    std::size_t end = Text.size();
    while (end > 0 && (Text[end - 1] == '\n' || Text[end - 1] == '\r'))
        --end;
    std::string result;
    result.reserve(end);
    std::size_t i = 0;
    while (i < end) {
        const auto c = static_cast<unsigned char>(Text[i]);
        if (c < 0x20 || c == 0x7F) {
            result += Replacement;
            ++i;
            continue;
        }
        if (c < 0x80) {
            result += static_cast<char>(c);
            ++i;
            continue;
        }
        // The length of a well-formed UTF-8 sequence starting here, or 0.
        std::size_t length = c >= 0xC2 && c <= 0xDF   ? 2
                             : c >= 0xE0 && c <= 0xEF ? 3
                             : c >= 0xF0 && c <= 0xF4 ? 4
                                                      : 0;
        std::uint32_t code = length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
        for (std::size_t k = 1; k < length; ++k) {
            if (i + k >= end || (static_cast<unsigned char>(Text[i + k]) & 0xC0) != 0x80) {
                length = 0;
                break;
            }
            code = (code << 6) | (static_cast<unsigned char>(Text[i + k]) & 0x3F);
        }
        // A longer form than needed is refused: E0 80 80 has the right shape but gives code 0,
        // below 0x800. Two-byte forms need no such test, since the lead bytes C0 and C1 are
        // already excluded above.
        const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
        const bool invalid = code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF);
        if (length == 0 || overlong || invalid) {
            result += Replacement;
            // Only the lead byte is passed over, so the bytes after it are judged afresh: E2 41
            // gives U+FFFD and then "A".
            ++i;
            continue;
        }
        if (code >= 0x80 && code <= 0x9F) {
            // A C1 control, well-formed: one character replaced.
            result += Replacement;
            i += length;
            continue;
        }
        result.append(Text, i, length);
        i += length;
    }
    return result;
}
