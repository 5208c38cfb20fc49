/*
 * Turns 8-bit texts into header values made of 7-bit text where the charset name is such.
 * UnstructuredValue and DisplayName ask NeedsEncodedWords first and hand the text to EncodedWords
 * when it cannot stand as it is; DisplayName otherwise chooses between bare atoms and a quoted
 * string. MimeParameter goes its own way, with percent escapes instead of encoded words. The
 * functions keep no state between calls, and folding the finished line is left to the caller.
 */
#include "EncodedWords.h"

#include <cctype>
#include <cstring>

namespace {

const char* const Hex = "0123456789ABCDEF";
// RFC 2047 allows 75 octets; shorter words keep "Subject: " and the first word within 78.
constexpr size_t MaxWord = 66;
// A run of non-blank octets longer than this cannot be folded into a 998-octet line.
constexpr size_t MaxUnfoldableRun = 900;

// Letters and digits of ASCII alone, whatever the locale says of 8-bit octets.
bool IsAsciiAlnum(unsigned char C) {
    return (C >= '0' && C <= '9') || (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z');
}

bool IsUtf8(const std::string& Charset) {
    std::string lower;
    for (char c : Charset)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // For any other charset EncodedWords treats each octet as a character of its own.
    return lower == "utf-8" || lower == "utf8";
}

// Octets that stand for themselves in a Q-encoded word, in any place a word may appear.
bool IsQLiteral(unsigned char C) {
    // "=", "?" and "_" are missing because they have a meaning inside a Q word. Zero is ruled out
    // first, as strchr would find the string's terminator.
    return IsAsciiAlnum(C) || (C != 0 && std::strchr("!*+-/", C) != nullptr);
}

bool IsAtomText(unsigned char C) {
    return IsAsciiAlnum(C) || (C != 0 && std::strchr("!#$%&'*+-/=?^_`{|}~", C) != nullptr);
}

void AppendQ(unsigned char C, std::string& Out) {
    if (C == ' ') {
        Out += '_';
    } else if (IsQLiteral(C)) {
        Out += static_cast<char>(C);
    } else {
        // The octet as two upper-case hex digits: 0xE9 becomes =E9.
        Out += '=';
        Out += Hex[C >> 4];
        Out += Hex[C & 15];
    }
}

} // namespace

bool NeedsEncodedWords(const std::string& Text) {
    // A tab may stay, but CR and LF count as control octets and so force encoding.
    for (unsigned char c : Text)
        if (c >= 0x7F || (c < 0x20 && c != '\t'))
            return true;
    return Text.find("=?") != std::string::npos;
}

std::string EncodedWords(const std::string& Text, const std::string& Charset) {
    const std::string prefix = "=?" + Charset + "?Q?";
    // Octets left for the encoded text between prefix and "?=". For utf-8 the prefix takes 10,
    // leaving 66 - 10 - 2 = 54. The fallback of 12 holds one four-octet character, at three octets
    // for each "=XX".
    const size_t room = MaxWord > prefix.size() + 2 ? MaxWord - prefix.size() - 2 : 12;
    const bool utf8 = IsUtf8(Charset);
    std::string result;
    std::string word;
    size_t i = 0;
    while (i < Text.size()) {
        // One character: a UTF-8 lead octet takes its continuation octets along.
        size_t end = i + 1;
        if (utf8 && static_cast<unsigned char>(Text[i]) >= 0xC0)
            while (end < Text.size() && (static_cast<unsigned char>(Text[end]) & 0xC0) == 0x80 && end - i < 4)
                ++end;
        std::string piece;
        for (size_t k = i; k < end; ++k)
            AppendQ(static_cast<unsigned char>(Text[k]), piece);
        // A piece goes in whole or starts the next word. An empty word takes a piece of any
        // length, so no empty word is written ahead of it.
        if (!word.empty() && word.size() + piece.size() > room) {
            result += (result.empty() ? "" : " ") + prefix + word + "?=";
            word.clear();
        }
        word += piece;
        i = end;
    }
    // An empty Text still gives one encoded word, with nothing between prefix and "?=".
    if (!word.empty() || result.empty())
        result += (result.empty() ? "" : " ") + prefix + word + "?=";
    return result;
}

std::string UnstructuredValue(const std::string& Text, const std::string& Charset) {
    if (NeedsEncodedWords(Text))
        return EncodedWords(Text, Charset);
    size_t run = 0;
    for (char c : Text) {
        // Counts octets since the last blank, the only places where the line can be folded later.
        run = c == ' ' || c == '\t' ? 0 : run + 1;
        if (run > MaxUnfoldableRun)
            return EncodedWords(Text, Charset);
    }
    return Text;
}

std::string DisplayName(const std::string& Name, const std::string& Charset) {
    std::string text = Name;
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        text.clear();
        for (size_t i = 1; i + 1 < Name.size(); ++i) {
            // A backslash gives way to the character after it, but never takes the closing quote
            // as that character.
            if (Name[i] == '\\' && i + 2 < Name.size())
                ++i;
            text += Name[i];
        }
    }
    if (NeedsEncodedWords(text))
        return EncodedWords(text, Charset);
    // The test for a leading blank also keeps text[i - 1] below from being read at i = 0. An empty
    // name is no atom and comes out as a pair of quotes.
    bool atoms = !text.empty() && text.front() != ' ' && text.back() != ' ';
    for (size_t i = 0; atoms && i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Atoms apart by single blanks: a reader joins the words with one blank each.
        atoms = IsAtomText(c) || (c == ' ' && text[i - 1] != ' ');
    }
    if (atoms)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::string MimeParameter(const std::string& Name, const std::string& Value, const std::string& Charset) {
    bool plain = true;
    for (unsigned char c : Value)
        plain = plain && c >= 0x20 && c < 0x7F;
    if (plain) {
        std::string result = Name + "=\"";
        for (char c : Value) {
            if (c == '"' || c == '\\')
                result += '\\';
            result += c;
        }
        return result + "\"";
    }
    // The language between the two single quotes is left empty. In UTF-8 a value "é.txt" gives
    // name*=utf-8''%C3%A9.txt.
    std::string result = Name + "*=" + Charset + "''";
    for (unsigned char c : Value) {
        // "%", "'" and "*" are escaped, as they are part of this notation.
        if (IsAsciiAlnum(c) || (c != 0 && std::strchr("!#$&+-.^_`|~", c) != nullptr)) {
            result += static_cast<char>(c);
        } else {
            result += '%';
            result += Hex[c >> 4];
            result += Hex[c & 15];
        }
    }
    return result;
}
