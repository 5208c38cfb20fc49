#include "codec/MimeDecoders.h"

#include "platform/core/Charsets.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

namespace {
bool IsBlank(char C) {
    return C == ' ' || C == '\t' || C == '\r' || C == '\n';
}

std::string Lower(std::string S) {
    std::transform(S.begin(), S.end(), S.begin(), [](unsigned char C) { return char(std::tolower(C)); });
    return S;
}

// "_" as a blank, "=XX" as the octet; any other "=" stays.
std::string DecodeQ(std::string Text) {
    std::replace(Text.begin(), Text.end(), '_', ' ');
    return DecodeHexEscapes(Text, '=');
}

// The encoded word at the start of Value ("=?" there): its decoded text and the length it takes.
// Nothing when Value holds no "?=" to end it (NoEnd then: none can follow), or when the word is
// not well formed (Valid false).
bool EncodedWordAt(std::string_view Value, std::string& Text, size_t& Length, bool& Valid, bool& NoEnd) {
    const size_t end = Value.find("?=", 2);
    if (end == std::string_view::npos) {
        NoEnd = true;
        return false;
    }
    std::string token(Value.substr(2, end - 2));
    size_t next = end + 2;
    // "?=" that is the start of a Q escape ("=?utf-8?q?=41...") does not end the word.
    if (Value.size() > next + 1 && std::isxdigit(static_cast<unsigned char>(Value[next])) &&
        std::isxdigit(static_cast<unsigned char>(Value[next + 1])) &&
        std::count(token.begin(), token.end(), '?') < 2) {
        const size_t close = Value.find("?=", next);
        token += "?=";
        token += Value.substr(next, close == std::string_view::npos ? std::string_view::npos : close - next);
        next = close == std::string_view::npos ? Value.size() : close + 2;
    }
    // charset?encoding?text, nothing more.
    const size_t q1 = token.find('?');
    const size_t q2 = q1 == std::string::npos ? q1 : token.find('?', q1 + 1);
    const std::string encoding = q2 == std::string::npos ? "" : Lower(token.substr(q1 + 1, q2 - q1 - 1));
    if (q2 == std::string::npos || token.find('?', q2 + 1) != std::string::npos ||
        (encoding != "q" && encoding != "b")) {
        Valid = false;
        return false;
    }
    std::string charset = token.substr(0, q1);
    charset = charset.substr(0, charset.find('*'));
    const std::string text = token.substr(q2 + 1);
    Text = CharsetToUtf8(encoding == "q" ? DecodeQ(text) : DecodeBase64(text), charset);
    Length = next;
    return true;
}

// Whether Word holds something shaped like an encoded word: "=?", a charset, "?", Q or B, "?",
// and later "?=".
bool HoldsEncodedWord(std::string_view Word) {
    for (size_t at = Word.find("=?"); at != std::string::npos; at = Word.find("=?", at + 1)) {
        const size_t q = Word.find('?', at + 2);
        if (q == std::string::npos || q + 2 >= Word.size())
            return false;
        const char e = char(std::tolower(static_cast<unsigned char>(Word[q + 1])));
        // Without a "?=" after this one, none after a later start either.
        if ((e == 'q' || e == 'b') && Word[q + 2] == '?')
            return Word.find("?=", q + 3) != std::string_view::npos;
    }
    return false;
}
} // namespace

int Base64DigitValue(unsigned char C) {
    if (C >= 'A' && C <= 'Z')
        return C - 'A';
    if (C >= 'a' && C <= 'z')
        return C - 'a' + 26;
    if (C >= '0' && C <= '9')
        return C - '0' + 52;
    if (C == '+')
        return 62;
    if (C == '/')
        return 63;
    return -1;
}

int HexDigitValue(unsigned char C) {
    if (C >= '0' && C <= '9')
        return C - '0';
    if (C >= 'a' && C <= 'f')
        return C - 'a' + 10;
    if (C >= 'A' && C <= 'F')
        return C - 'A' + 10;
    return -1;
}

std::string DecodeHexEscapes(const std::string& Text, char Escape) {
    std::string out;
    out.reserve(Text.size());
    for (size_t i = 0; i < Text.size(); ++i) {
        if (Text[i] == Escape && i + 2 < Text.size() &&
            HexDigitValue(static_cast<unsigned char>(Text[i + 1])) >= 0 &&
            HexDigitValue(static_cast<unsigned char>(Text[i + 2])) >= 0) {
            out += char(HexDigitValue(static_cast<unsigned char>(Text[i + 1])) * 16 +
                        HexDigitValue(static_cast<unsigned char>(Text[i + 2])));
            i += 2;
        } else {
            out += Text[i];
        }
    }
    return out;
}

void TBase64Decoder::Feed(const char* Data, size_t Size, std::string& Out) {
    for (size_t i = 0; i < Size && !FEnded; ++i) {
        const unsigned char c = static_cast<unsigned char>(Data[i]);
        if (c == '=') {
            // Padding ends the data only after two or three letters of a group.
            if (FQuad >= 2 && FQuad + ++FPads >= 4)
                FEnded = true;
            continue;
        }
        const int value = Base64DigitValue(c);
        if (value < 0)
            continue;
        FPads = 0;
        switch (FQuad) {
        case 0:
            FLeft = unsigned(value);
            FQuad = 1;
            break;
        case 1:
            Out += char((FLeft << 2) | (unsigned(value) >> 4));
            FLeft = unsigned(value) & 0x0f;
            FQuad = 2;
            break;
        case 2:
            Out += char((FLeft << 4) | (unsigned(value) >> 2));
            FLeft = unsigned(value) & 0x03;
            FQuad = 3;
            break;
        default:
            Out += char((FLeft << 6) | unsigned(value));
            FQuad = 0;
            break;
        }
    }
}

void TQuotedPrintableDecoder::Take(char C, std::string& Out) {
    switch (FState) {
    case TState::Text:
        if (C == '=')
            FState = TState::Equals;
        else
            Out += C;
        return;
    case TState::Equals:
        if (C == '\n') {
            FState = TState::Text;
        } else if (C == '\r') {
            FState = TState::SoftBreak;
        } else if (C == '=') {
            Out += '=';
            FState = TState::Text;
        } else if (HexDigitValue(static_cast<unsigned char>(C)) >= 0) {
            FHex = C;
            FState = TState::Hex;
        } else {
            Out += '=';
            FState = TState::Text;
            Take(C, Out);
        }
        return;
    case TState::Hex:
        FState = TState::Text;
        if (HexDigitValue(static_cast<unsigned char>(C)) >= 0) {
            Out += char(HexDigitValue(static_cast<unsigned char>(FHex)) * 16 +
                        HexDigitValue(static_cast<unsigned char>(C)));
            return;
        }
        // Not an escape: the "=" and the first digit as they stand, then this one afresh.
        Out += '=';
        Out += FHex;
        Take(C, Out);
        return;
    case TState::SoftBreak:
        // Whatever stands between the CR and the LF goes with the break.
        if (C == '\n')
            FState = TState::Text;
        return;
    }
}

void TQuotedPrintableDecoder::Feed(const char* Data, size_t Size, std::string& Out) {
    for (size_t i = 0; i < Size; ++i)
        Take(Data[i], Out);
}

void TQuotedPrintableDecoder::Finish(std::string& Out) {
    // A "=" at the very end is dropped; "=X" stays as it stands.
    if (FState == TState::Hex) {
        Out += '=';
        Out += FHex;
    }
    FState = TState::Text;
}

std::string DecodeBase64(const std::string& Encoded) {
    std::string out;
    TBase64Decoder decoder;
    decoder.Feed(Encoded.data(), Encoded.size(), out);
    return out;
}

std::string DecodeQuotedPrintable(const std::string& Encoded) {
    std::string out;
    TQuotedPrintableDecoder decoder;
    decoder.Feed(Encoded.data(), Encoded.size(), out);
    decoder.Finish(out);
    return out;
}

std::string DecodeEncodedWords(const std::string& Value) {
    const std::string_view value(Value);
    std::string out;
    // Blanks after an encoded word, held back until it is known whether another one follows.
    std::string_view pendingBlanks;
    bool afterWord = false;
    // No "?=" from here on: no word can start anywhere after.
    bool noEnd = false;
    size_t pos = 0;
    while (pos < value.size()) {
        if (IsBlank(value[pos])) {
            size_t end = pos;
            while (end < value.size() && IsBlank(value[end]))
                ++end;
            if (afterWord)
                pendingBlanks = value.substr(pos, end - pos);
            else
                out += value.substr(pos, end - pos);
            pos = end;
            continue;
        }
        std::string text;
        size_t length = 0;
        // A word that starts as a malformed encoded word is not searched for others.
        bool valid = true;
        if (!noEnd && value.compare(pos, 2, "=?") == 0 &&
            EncodedWordAt(value.substr(pos), text, length, valid, noEnd)) {
            // Blanks between two encoded words are dropped.
            if (!afterWord)
                out += pendingBlanks;
            pendingBlanks = {};
            out += text;
            afterWord = true;
            pos += length;
            continue;
        }
        out += pendingBlanks;
        pendingBlanks = {};
        afterWord = false;
        // A word of text, cut before an encoded word inside it.
        size_t end = pos;
        while (end < value.size() && !IsBlank(value[end]))
            ++end;
        if (valid && !noEnd && HoldsEncodedWord(value.substr(pos, end - pos))) {
            const size_t at = value.find("=?", pos + 1);
            if (at != std::string_view::npos && at < end)
                end = at;
        }
        out += value.substr(pos, end - pos);
        pos = end;
    }
    out += pendingBlanks;
    return out;
}

std::string DecodeMimeParameter(const std::vector<std::pair<std::string, std::string>>& Parameters,
                                const std::string& Name) {
    struct TSection {
        long Number;
        bool Extended;
        std::string Value;
    };
    std::vector<TSection> sections;
    const std::string name = Lower(Name);
    for (const auto& [key, value] : Parameters) {
        const std::string k = Lower(key);
        if (k.compare(0, name.size(), name) != 0)
            continue;
        const std::string tail = k.substr(name.size());
        if (tail.empty()) {
            sections.push_back({0, false, value});
        } else if (tail == "*") {
            sections.push_back({0, true, value});
        } else if (tail[0] == '*' && tail.size() > 1 && std::isdigit(static_cast<unsigned char>(tail[1]))) {
            size_t end = 1;
            while (end < tail.size() && std::isdigit(static_cast<unsigned char>(tail[end])))
                ++end;
            const bool extended = end + 1 == tail.size() && tail[end] == '*';
            if (end != tail.size() && !extended)
                continue;
            // Numbers beyond any real count sort last.
            const long number = end > 9 ? 999999999L : std::stol(tail.substr(1, end - 1));
            sections.push_back({number, extended, value});
        }
    }
    if (sections.empty())
        return {};
    std::stable_sort(sections.begin(), sections.end(),
                     [](const TSection& A, const TSection& B) { return A.Number < B.Number; });
    std::string charset;
    if (sections[0].Extended) {
        // charset'language'value; without both quotes the whole is the value.
        const size_t q1 = sections[0].Value.find('\'');
        const size_t q2 = q1 == std::string::npos ? q1 : sections[0].Value.find('\'', q1 + 1);
        if (q2 != std::string::npos) {
            charset = sections[0].Value.substr(0, q1);
            sections[0].Value = sections[0].Value.substr(q2 + 1);
        }
    }
    // A plain value with a duplicate of the same number: the first one alone.
    if (!sections[0].Extended && sections.size() > 1 && sections[1].Number == 0)
        sections.resize(1);
    std::string out;
    long expected = 0;
    for (const TSection& section : sections) {
        // A gap or a duplicate: a plain section there is passed over.
        if (section.Number != expected && !section.Extended)
            continue;
        ++expected;
        out +=
            section.Extended ? CharsetToUtf8(DecodeHexEscapes(section.Value, '%'), charset) : section.Value;
    }
    return out;
}
