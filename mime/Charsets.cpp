/*
 * Turns bytes with a claimed charset into valid UTF-8 by trying readings in a fixed order.
 * TextToUtf8 accepts bytes that already are UTF-8 under a western or missing label, then looks for
 * mislabelled Hungarian, then follows the label, and last goes to Fallback. Convert is strict, so
 * a reading that does not fit fails and leaves the next one its turn; ValidUtf8 ends the chain
 * because it replaces bad bytes instead of refusing them.
 */
#include "mime/Charsets.h"

#include "mime/GObjectPtr.h"

#include <algorithm>
#include <gmime/gmime.h>

namespace {

std::string Lower(std::string Text) {
    std::transform(Text.begin(), Text.end(), Text.begin(),
                   [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
    return Text;
}

bool IsUtf8(const std::string& Bytes) {
    return g_utf8_validate(Bytes.data(), Bytes.size(), nullptr);
}

// Strict conversion; false when the charset is unknown or a byte does not fit it.
bool Convert(const std::string& Bytes, const char* Charset, std::string& Out) {
    gsize written = 0;
    GError* error = nullptr;
    TGString text(g_convert(Bytes.data(), Bytes.size(), "UTF-8", Charset, nullptr, &written, &error));
    if (error) {
        g_error_free(error);
        return false;
    }
    Out.assign(text.get(), written);
    return true;
}

// Latin-1's bytes that mean the same letter or sign in Latin-2, and Windows-1252's punctuation
// that Windows-1250 has at the same place.
bool SharedByLatin1AndLatin2(unsigned char c) {
    static const unsigned char shared[] = {
        0x80, 0x82, 0x84, 0x85, 0x86, 0x87, 0x89, 0x8B, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96,
        0x97, 0x99, 0x9B, 0xA0, 0xA4, 0xA7, 0xA8, 0xAD, 0xB0, 0xB4, 0xB8, 0xC1, 0xC2, 0xC4,
        0xC7, 0xC9, 0xCB, 0xCD, 0xCE, 0xD3, 0xD4, 0xD6, 0xD7, 0xDA, 0xDC, 0xDD, 0xDF, 0xE1,
        0xE2, 0xE4, 0xE7, 0xE9, 0xEB, 0xED, 0xEE, 0xF3, 0xF4, 0xF6, 0xF7, 0xFA, 0xFC, 0xFD};
    return std::find(std::begin(shared), std::end(shared), c) != std::end(shared);
}

// õ û Õ Û in Latin-1 are ő ű Ő Ű in Latin-2 and Windows-1250.
bool IsLatin2DoubleAcute(unsigned char c) {
    return c == 0xF5 || c == 0xFB || c == 0xD5 || c == 0xDB;
}

// One byte outside both sets settles it: 0xE3 (ã) returns false, so such Western text keeps its
// label. Without õ or û the answer is false too, as the shared letters read the same either way.
bool LooksLikeMislabelledHungarian(const std::string& Bytes) {
    bool doubleAcute = false;
    for (const unsigned char c : Bytes) {
        if (c < 0x80)
            continue;
        if (IsLatin2DoubleAcute(c))
            doubleAcute = true;
        else if (!SharedByLatin1AndLatin2(c))
            return false;
    }
    return doubleAcute;
}

// Whether the bytes hold at least one well-formed UTF-8 sequence outside ASCII.
bool HasUtf8Letters(const std::string& Bytes) {
    const char* p = Bytes.data();
    const char* end = p + Bytes.size();
    while (p < end) {
        if (static_cast<unsigned char>(*p) < 0x80) {
            ++p;
            continue;
        }
        const gunichar c = g_utf8_get_char_validated(p, end - p);
        // -1 marks an invalid sequence and -2 one cut off at the end. Either way the scan moves on
        // by a single byte, so a good sequence after it is still found.
        if (c != static_cast<gunichar>(-1) && c != static_cast<gunichar>(-2))
            return true;
        ++p;
    }
    return false;
}

std::string Fallback(const std::string& Bytes) {
    if (HasUtf8Letters(Bytes))
        return ValidUtf8(Bytes);
    std::string out;
    // Windows-1250 leaves some bytes unassigned, such as 0x81, and fails on them; ISO-8859-2 gets
    // its turn only then.
    if (Convert(Bytes, "WINDOWS-1250", out) || Convert(Bytes, "ISO-8859-2", out))
        return out;
    return ValidUtf8(Bytes);
}

} // namespace

std::string ValidUtf8(const std::string& Text) {
    if (IsUtf8(Text))
        return Text;
    TGString valid(g_utf8_make_valid(Text.data(), static_cast<gssize>(Text.size())));
    return valid.get();
}

std::string TextToUtf8(const std::string& Bytes, const std::string& Charset) {
    const std::string name = Lower(Charset);
    static const char* const latin1Names[] = {
        "iso-8859-1", "iso8859-1",    "iso_8859-1", "latin1",         "l1",
        "cp819",      "windows-1252", "cp1252",     "windows-cp1252", "x-cp1252"};
    const bool latin1 =
        std::find(std::begin(latin1Names), std::end(latin1Names), name) != std::end(latin1Names);
    const bool ascii = name.empty() || name == "us-ascii" || name == "ascii";
    const bool western = latin1 || ascii;
    // This must come before any Latin-1 conversion, which would also succeed and split each
    // letter: C3 A9 would become "Ã©" instead of "é".
    if (western && IsUtf8(Bytes))
        return Bytes;
    if (latin1 && LooksLikeMislabelledHungarian(Bytes)) {
        std::string out;
        if (Convert(Bytes, "WINDOWS-1250", out))
            return out;
    }
    if (name == "utf-8" || name == "utf8")
        return IsUtf8(Bytes) ? Bytes : Fallback(Bytes);
    if (!ascii) {
        std::string out;
        const char* iconvName = g_mime_charset_iconv_name(name.c_str());
        if (Convert(Bytes, iconvName ? iconvName : name.c_str(), out))
            return out;
    }
    return Fallback(Bytes);
}
