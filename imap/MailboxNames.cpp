/*
 * Converts mailbox names between UTF-8 and IMAP's modified UTF-7. Printable ASCII stands for
 * itself and "&" is written "&-"; any other run of characters becomes UTF-16 in a base64 variant
 * between "&" and "-". Encoding gathers such a run as 16-bit units and writes it out when a
 * printable character or the end of the name comes. Decoding is strict: a malformed name is
 * reported and handed back in its wire form, made printable.
 */
#include "imap/MailboxNames.h"

#include "codec/MimeDecoders.h"
#include "imap/ImapErrors.h"

#include <cstdint>
#include <vector>

namespace {

const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

// Base64's digits, with ',' where base64 has '/'.
int AlphabetIndex(char C) {
    if (C == ',')
        return 63;
    // Base64's own digit for 63 must be refused here, or the value would have two spellings.
    return C == '/' ? -1 : Base64DigitValue(static_cast<unsigned char>(C));
}

// The code points of UTF-8 text; a byte that starts no valid sequence stands for itself.
std::vector<std::uint32_t> CodePoints(const std::string& Text) {
    std::vector<std::uint32_t> result;
    for (std::size_t i = 0; i < Text.size();) {
        const auto c = static_cast<unsigned char>(Text[i]);
        std::size_t length = c < 0x80                 ? 1
                             : c >= 0xC2 && c <= 0xDF ? 2
                             : c >= 0xE0 && c <= 0xEF ? 3
                             : c >= 0xF0 && c <= 0xF4 ? 4
                                                      : 0;
        std::uint32_t code = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
        for (std::size_t k = 1; k < length; ++k) {
            if (i + k >= Text.size() || (static_cast<unsigned char>(Text[i + k]) & 0xC0) != 0x80) {
                length = 0;
                break;
            }
            code = (code << 6) | (static_cast<unsigned char>(Text[i + k]) & 0x3F);
        }
        if (length == 0 || (length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
            (length == 4 && (code < 0x10000 || code > 0x10FFFF))) {
            // A stray byte E9, for instance, becomes U+00E9, as in Latin-1, and the scan resumes
            // at the very next byte.
            result.push_back(c);
            ++i;
            continue;
        }
        result.push_back(code);
        i += length;
    }
    return result;
}

void AppendUtf8(std::string& Out, std::uint32_t Code) {
    if (Code < 0x80) {
        Out += static_cast<char>(Code);
    } else if (Code < 0x800) {
        Out += static_cast<char>(0xC0 | (Code >> 6));
        Out += static_cast<char>(0x80 | (Code & 0x3F));
    } else if (Code < 0x10000) {
        Out += static_cast<char>(0xE0 | (Code >> 12));
        Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Code & 0x3F));
    } else {
        Out += static_cast<char>(0xF0 | (Code >> 18));
        Out += static_cast<char>(0x80 | ((Code >> 12) & 0x3F));
        Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Code & 0x3F));
    }
}

// Writes one shifted run; the caller empties Units afterwards. For U+00E9 the 16 bits split into
// 000000, 001110 and 1001, the last filled up to 100100: values 0, 14 and 36, so "&AOk-". At most
// four bits wait when a unit is added, so the 32-bit buffer loses none that are still needed.
void FlushShifted(std::string& Out, const std::vector<std::uint16_t>& Units) {
    if (Units.empty())
        return;
    Out += '&';
    std::uint32_t bits = 0;
    int count = 0;
    for (std::uint16_t unit : Units) {
        bits = (bits << 16) | unit;
        count += 16;
        while (count >= 6) {
            count -= 6;
            Out += Alphabet[(bits >> count) & 0x3F];
        }
    }
    if (count > 0)
        Out += Alphabet[(bits << (6 - count)) & 0x3F];
    Out += '-';
}

} // namespace

std::string EncodeMailboxName(const std::string& Name) {
    std::string out;
    std::vector<std::uint16_t> units;
    for (std::uint32_t code : CodePoints(Name)) {
        if (code >= 0x20 && code <= 0x7E) {
            FlushShifted(out, units);
            units.clear();
            out += code == '&' ? std::string("&-") : std::string(1, static_cast<char>(code));
        } else if (code >= 0x10000) {
            // Characters beyond 16 bits become a surrogate pair: U+1F600 less 0x10000 is 0xF600,
            // giving D83D and DE00.
            code -= 0x10000;
            units.push_back(static_cast<std::uint16_t>(0xD800 | (code >> 10)));
            units.push_back(static_cast<std::uint16_t>(0xDC00 | (code & 0x3FF)));
        } else {
            units.push_back(static_cast<std::uint16_t>(code));
        }
    }
    FlushShifted(out, units);
    return out;
}

// Returns false at the first malformed spot, with Name set to the whole wire text, so the caller
// has something to show in either case.
bool DecodeMailboxName(const std::string& Wire, std::string& Name) {
    std::string out;
    for (std::size_t i = 0; i < Wire.size(); ++i) {
        const char c = Wire[i];
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
            Name = ImapPrintable(Wire);
            return false;
        }
        if (c != '&') {
            out += c;
            continue;
        }
        // "-" is no digit of the alphabet, so the first one after "&" ends the run.
        const std::size_t end = Wire.find('-', i + 1);
        if (end == std::string::npos) {
            Name = ImapPrintable(Wire);
            return false;
        }
        if (end == i + 1) {
            out += '&';
            // Leaves i on the "-"; the loop's own increment steps past it.
            i = end;
            continue;
        }
        std::uint32_t bits = 0;
        int count = 0;
        std::vector<std::uint16_t> units;
        for (std::size_t k = i + 1; k < end; ++k) {
            const int index = AlphabetIndex(Wire[k]);
            if (index < 0) {
                Name = ImapPrintable(Wire);
                return false;
            }
            bits = (bits << 6) | static_cast<std::uint32_t>(index);
            count += 6;
            // Six bits come in per digit and sixteen go out per unit. "AOk" brings 18 bits: the
            // unit 00E9 and two left-over zeros. Bits already used stay above count, hence the
            // mask.
            if (count >= 16) {
                count -= 16;
                units.push_back(static_cast<std::uint16_t>((bits >> count) & 0xFFFF));
            }
        }
        // Left-over bits must be padding zeros, fewer than six.
        if (count >= 6 || (bits & ((1u << count) - 1)) != 0) {
            Name = ImapPrintable(Wire);
            return false;
        }
        for (std::size_t k = 0; k < units.size(); ++k) {
            std::uint32_t code = units[k];
            if (code >= 0xD800 && code <= 0xDBFF && k + 1 < units.size() && units[k + 1] >= 0xDC00 &&
                units[k + 1] <= 0xDFFF) {
                code = 0x10000 + ((code - 0xD800) << 10) + (units[k + 1] - 0xDC00);
                ++k;
            } else if (code >= 0xD800 && code <= 0xDFFF) {
                // A surrogate without its partner has no UTF-8 form. It is replaced, and the name
                // still counts as decoded.
                code = 0xFFFD;
            }
            // A character that needs no shift must not be shifted: a second spelling of a name.
            if (code >= 0x20 && code <= 0x7E) {
                Name = ImapPrintable(Wire);
                return false;
            }
            AppendUtf8(out, code);
        }
        i = end;
    }
    // A shifted control character is replaced here: "&AAE-" holds U+0001 and gives U+FFFD with the
    // result true. Such a Name does not encode back to the same wire name.
    Name = ImapPrintable(out);
    return true;
}

// Drops the verdict, so the caller cannot tell a decoded name from a wire text handed back.
std::string DecodeMailboxName(const std::string& Wire) {
    std::string name;
    DecodeMailboxName(Wire, name);
    return name;
}
