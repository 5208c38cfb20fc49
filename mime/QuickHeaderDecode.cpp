/*
 * Decodes the simple, strictly formed shapes of mail header values (text with encoded words, one
 * mailbox, message ids, a date) by direct scanning. A return of false means the value falls
 * outside those shapes and says nothing about it being invalid. Text is split at blanks, encoded
 * words are taken apart and gathered into runs, and a run goes through base64 or Q decoding to
 * bytes and then through a charset check to UTF-8. The mailbox decoder hands an encoded display
 * name to the text decoder. Text, names, addresses and ids may be partly written when false comes
 * back, so they count only after true.
 */
#include "mime/QuickHeaderDecode.h"

#include "codec/MimeDecoders.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <glib.h>
#include <string_view>

namespace {

// CR and LF do not count as blanks, so in a value that is still folded they stay inside a token
// and make it refused.
bool IsBlank(char C) {
    return C == ' ' || C == '\t';
}

// Turns Q text into raw bytes, still in the word's charset; AppendAsUtf8 judges them afterwards.
// An underscore is a space and "=C3" is the byte 0xC3.
bool DecodeQ(const char* P, std::size_t N, std::string& Out) {
    for (std::size_t i = 0; i < N; ++i) {
        if (P[i] == '_') {
            Out += ' ';
        } else if (P[i] == '=') {
            // An escape needs two more characters, so "=C" at the end is refused before anything
            // past the text is read.
            if (i + 2 >= N)
                return false;
            const int high = HexDigitValue(static_cast<unsigned char>(P[i + 1])),
                      low = HexDigitValue(static_cast<unsigned char>(P[i + 2]));
            if (high < 0 || low < 0)
                return false;
            Out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            Out += P[i];
        }
    }
    return true;
}

// Whole groups of four only, padded at the end: anything looser is GMime's to judge.
bool DecodeB(const char* P, std::size_t N, std::string& Out) {
    // The length is that of the joined run, not of one word: "w6" and "E=" in neighbouring words
    // make the valid group "w6E=".
    if (N == 0 || N % 4 != 0)
        return false;
    for (std::size_t i = 0; i < N; i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            // Padding counts only in the last two places of the last group. A digit after it, as
            // in "QQ=Q", is refused by the pad check below.
            if (P[i + k] == '=' && i + 4 == N && k >= 2) {
                v[k] = 0;
                ++pad;
            } else {
                if (pad > 0)
                    return false;
                v[k] = Base64DigitValue(static_cast<unsigned char>(P[i + k]));
                if (v[k] < 0)
                    return false;
            }
        }
        // Four 6-bit values make 24 bits, of which 3 - pad bytes are kept. "w6E=" gives 48, 58, 4,
        // 0, so bits is 0xC3A100 and, with one pad, C3 A1 is written.
        const unsigned bits =
            (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
        Out += static_cast<char>(bits >> 16);
        if (pad < 2)
            Out += static_cast<char>((bits >> 8) & 0xff);
        if (pad < 1)
            Out += static_cast<char>(bits & 0xff);
    }
    return true;
}

enum TCharset { csNone, csUtf8, csLatin2, csAscii };

// Labels match in full, ignoring ASCII case. Any other spelling, such as "utf8" or "utf-8*en",
// gives csNone, which makes the run fail.
TCharset CharsetOf(const char* P, std::size_t N) {
    auto is = [&](const char* Name) {
        // P is not null-terminated, so the lengths are compared first and the comparison stays
        // within N.
        return std::strlen(Name) == N && g_ascii_strncasecmp(P, Name, N) == 0;
    };
    if (is("utf-8"))
        return csUtf8;
    if (is("iso-8859-2"))
        return csLatin2;
    if (is("us-ascii"))
        return csAscii;
    return csNone;
}

// ISO-8859-2's upper half in UTF-8, as the system's converter has it.
const std::array<std::string, 96>& Latin2Upper() {
    // Built once, at the first call, and shared afterwards. An entry the converter rejects stays
    // empty, which AppendAsUtf8 reads as a byte the charset lacks. Byte 0xE1 is found at index
    // 0x41 and holds C3 A1.
    static const std::array<std::string, 96> table = [] {
        std::array<std::string, 96> t;
        for (int b = 0xa0; b <= 0xff; ++b) {
            const char byte = static_cast<char>(b);
            gsize written = 0;
            if (char* utf8 = g_convert(&byte, 1, "UTF-8", "ISO-8859-2", nullptr, &written, nullptr)) {
                t[b - 0xa0].assign(utf8, written);
                g_free(utf8);
            }
        }
        return t;
    }();
    return table;
}

// Bytes of one charset as UTF-8, appended; false for what only GMime may judge (control
// characters, broken UTF-8, bytes the charset lacks).
bool AppendAsUtf8(const std::string& Bytes, TCharset Charset, std::string& Out) {
    // This runs on the decoded bytes, so a line break or tab hidden in an escape such as "=0A" is
    // refused too.
    for (unsigned char c : Bytes)
        if (c < 0x20 || c == 0x7f)
            return false;
    switch (Charset) {
    case csUtf8: {
        const char* end = nullptr;
        if (!g_utf8_validate(Bytes.data(), static_cast<gssize>(Bytes.size()), &end))
            return false;
        // U+0080 to U+009F are control characters that pass as valid UTF-8. The walk relies on the
        // validation above, since g_utf8_next_char trusts the lead byte.
        for (const char* p = Bytes.data(); p < Bytes.data() + Bytes.size(); p = g_utf8_next_char(p))
            if (const gunichar u = g_utf8_get_char(p); u >= 0x80 && u < 0xa0)
                return false;
        Out += Bytes;
        return true;
    }
    case csLatin2:
        for (unsigned char c : Bytes) {
            if (c < 0x80) {
                Out += static_cast<char>(c);
            } else {
                // Bytes 0x80 to 0x9F must be refused before the lookup, or the index would fall
                // outside the table.
                if (c < 0xa0 || Latin2Upper()[c - 0xa0].empty())
                    return false;
                Out += Latin2Upper()[c - 0xa0];
            }
        }
        return true;
    case csAscii:
        for (unsigned char c : Bytes)
            if (c >= 0x80)
                return false;
        Out += Bytes;
        return true;
    case csNone:
        break;
    }
    return false;
}

// One whole encoded word "=?charset?B|Q?text?=" taken apart.
struct TWord {
    // Both views point into the string being decoded and must not outlive it.
    std::string_view Charset;
    char Encoding = 0; // 'B' or 'Q'
    std::string_view Text;
};

// For "=?utf-8?Q?a?=" n is 13 and q1 is 7, so the encoding is at 8 and the text is the one
// character at 10. An empty text passes here; DecodeQ accepts it and DecodeB does not.
bool SplitWord(std::string_view Token, TWord& Word) {
    const std::size_t n = Token.size();
    if (n < 8 || Token[0] != '=' || Token[1] != '?' || Token[n - 2] != '?' || Token[n - 1] != '=')
        return false;
    const std::size_t q1 = Token.find('?', 2);
    // The closing "?=" starts at n - 2, so the text may not begin after it; otherwise the length
    // computed for Text would wrap around.
    if (q1 == std::string_view::npos || q1 + 3 > n - 2 || Token[q1 + 2] != '?')
        return false;
    Word.Charset = Token.substr(2, q1 - 2);
    Word.Encoding = static_cast<char>(g_ascii_toupper(Token[q1 + 1]));
    Word.Text = Token.substr(q1 + 3, n - 2 - (q1 + 3));
    return (Word.Encoding == 'B' || Word.Encoding == 'Q') && Word.Text.find('?') == std::string_view::npos;
}

bool PlainPrintable(const char* P, std::size_t N) {
    for (std::size_t i = 0; i < N; ++i)
        if (static_cast<unsigned char>(P[i]) < 0x21 || static_cast<unsigned char>(P[i]) > 0x7e)
            return false;
    return true;
}

} // namespace

// "Re: =?utf-8?Q?=C3?= =?utf-8?Q?=A1?=" copies "Re:" and its blank, gathers "=C3=A1" as one run
// and ends as "Re: á". An empty value, or one with a blank at either end, is refused, so each pass
// of the loop finds a token.
bool QuickDecodeText(const std::string& Raw, std::string& Out) {
    Out.clear();
    if (Raw.empty() || IsBlank(Raw.front()) || IsBlank(Raw.back()))
        return false;
    // GMime decodes words side by side in one charset and encoding as one run: a character may
    // be split between them. A run is gathered here and decoded when it ends.
    TWord run;
    std::string text, bytes;
    // Decodes the gathered run onto Out and closes it; with no run open (Encoding 0) it succeeds
    // and writes nothing. It has to run before later text is appended, or the output would be out
    // of order.
    auto flush = [&] {
        if (run.Encoding == 0)
            return true;
        const TCharset charset = CharsetOf(run.Charset.data(), run.Charset.size());
        bytes.clear();
        const bool ok = charset != csNone &&
                        (run.Encoding == 'Q' ? DecodeQ(text.data(), text.size(), bytes)
                                             : DecodeB(text.data(), text.size(), bytes)) &&
                        AppendAsUtf8(bytes, charset, Out);
        run.Encoding = 0;
        text.clear();
        return ok;
    };
    std::size_t at = 0;
    while (at < Raw.size()) {
        std::size_t start = at;
        while (at < Raw.size() && IsBlank(Raw[at]))
            ++at;
        const std::size_t blanks = at - start;
        start = at;
        while (at < Raw.size() && !IsBlank(Raw[at]))
            ++at;
        const std::string_view token(Raw.data() + start, at - start);
        if (token.size() >= 2 && token[0] == '=' && token[1] == '?') {
            TWord word;
            if (!SplitWord(token, word))
                return false;
            // With no run open this is false, because SplitWord lets through only 'B' or 'Q'.
            const bool sameRun =
                run.Encoding == word.Encoding && word.Charset.size() == run.Charset.size() &&
                g_ascii_strncasecmp(word.Charset.data(), run.Charset.data(), word.Charset.size()) == 0;
            if (sameRun) {
                // Spelt another way, or base64 after its padding: how GMime joins these is its own.
                if (word.Charset != run.Charset ||
                    (word.Encoding == 'B' && text.find('=') != std::string::npos))
                    return false;
            } else {
                // Read before flush(), which resets Encoding.
                const bool afterWord = run.Encoding != 0;
                if (!flush())
                    return false;
                // Blanks between two encoded words are not text.
                if (!afterWord)
                    Out.append(Raw, start - blanks, blanks);
                run = word;
            }
            text += word.Text;
        } else {
            // A token with "=?" in its middle, such as "a=?utf-8?Q?b?=", is refused rather than
            // copied as plain text.
            if (!PlainPrintable(token.data(), token.size()) || token.find("=?") != std::string_view::npos ||
                !flush())
                return false;
            Out.append(Raw, start - blanks, blanks + token.size());
        }
    }
    return flush();
}

// Takes "<a@b>", a quoted name before it, or a name made of encoded words. A bare address without
// angle brackets is refused.
bool QuickDecodeMailbox(const std::string& Raw, std::string& Name, std::string& Address) {
    if (Raw.empty() || Raw.back() != '>')
        return false;
    const std::size_t open = Raw.rfind('<');
    if (open == std::string::npos)
        return false;
    // local@domain of letters, digits and the few marks addresses really use.
    Address = Raw.substr(open + 1, Raw.size() - open - 2);
    // This is the first "@"; a second one matches none of the permitted marks in the loop below
    // and is refused.
    const std::size_t at = Address.find('@');
    if (at == std::string::npos || at == 0 || at + 1 == Address.size())
        return false;
    for (std::size_t i = 0; i < Address.size(); ++i) {
        const char c = Address[i];
        const bool alnum = g_ascii_isalnum(c);
        const bool local = i < at && (c == '.' || c == '_' || c == '-' || c == '+');
        const bool domain = i > at && (c == '.' || c == '-');
        if (!alnum && !local && !domain && i != at)
            return false;
        // Dots may not start or end either side, nor stand in pairs. The test for the last index
        // comes before the look at the next character.
        if (c == '.' &&
            (i == 0 || i == at - 1 || i == at + 1 || i + 1 == Address.size() || Address[i + 1] == '.'))
            return false;
    }
    if (open == 0) {
        Name.clear();
        return true;
    }
    // Exactly one space must separate the name from "<". The check on open also keeps the phrase
    // from being empty, which front() below needs.
    if (open < 2 || Raw[open - 1] != ' ' || IsBlank(Raw[open - 2]))
        return false;
    const std::string phrase = Raw.substr(0, open - 1);
    // At least three characters means at least one between the quotes, so Name.front() and
    // Name.back() are valid.
    if (phrase.front() == '"') {
        // A quoted name of plain words, one blank apart.
        if (phrase.size() < 3 || phrase.back() != '"')
            return false;
        Name = phrase.substr(1, phrase.size() - 2);
        if (Name.front() == ' ' || Name.back() == ' ' || Name.find("  ") != std::string::npos)
            return false;
        for (char c : Name)
            if (c < 0x20 || c > 0x7e || c == '"' || c == '\\')
                return false;
        return Name.find("=?") == std::string::npos;
    }
    // Encoded words only; plain words unquoted follow the phrase rules GMime knows.
    for (std::size_t i = 0; i < phrase.size();) {
        // Two spaces in a row give an empty piece here, which is refused.
        const std::size_t end = std::min(phrase.find(' ', i), phrase.size());
        if (end - i < 2 || phrase[i] != '=' || phrase[i + 1] != '?')
            return false;
        i = end + 1;
    }
    // A decoded name holding an address's specials is parsed again by GMime's phrase rules.
    if (!QuickDecodeText(phrase, Name) || Name.find_first_of("\"(),:;<>@[\\]") != std::string::npos)
        return false;
    return !Name.empty() && Name.front() != ' ' && Name.back() != ' ';
}

// "<a@b> <c@d>" gives "a@b" and "c@d" in that order, duplicates kept. An empty or blank value
// succeeds with an empty list.
bool QuickDecodeMessageIds(const std::string& Raw, std::vector<std::string>& Ids) {
    Ids.clear();
    std::size_t at = 0;
    while (at < Raw.size()) {
        if (IsBlank(Raw[at])) {
            ++at;
            continue;
        }
        if (Raw[at] != '<')
            return false;
        const std::size_t close = Raw.find('>', at);
        // An id must be followed by a blank or the end, so "<a@b><c@d>" is refused.
        if (close == std::string::npos || (close + 1 < Raw.size() && !IsBlank(Raw[close + 1])))
            return false;
        const std::string_view id(Raw.data() + at + 1, close - at - 1);
        const std::size_t sign = id.find('@');
        if (sign == std::string_view::npos || sign == 0 || sign + 1 == id.size())
            return false;
        // Dot-atoms on both sides: anything else is GMime's to read.
        for (std::size_t i = 0; i < id.size(); ++i) {
            const char c = id[i];
            if (c == '.') {
                if (i == 0 || i + 1 == id.size() || i == sign - 1 || i == sign + 1 || id[i + 1] == '.')
                    return false;
            } else if (i != sign && !g_ascii_isalnum(c) &&
                       (i > sign ? c != '-' : std::strchr("!#$%&'*+-/=?^_`{|}~", c) == nullptr)) {
                return false;
            }
        }
        Ids.emplace_back(id);
        at = close + 1;
    }
    return true;
}

// Reads "Thu, 1 Jan 1970 00:00:00 +0000", with the weekday optional and not compared with the
// date. Names are case-sensitive, and a named zone or trailing comment is refused. Seconds is
// written only on success.
bool QuickDecodeDate(const std::string& Raw, std::int64_t& Seconds) {
    static const char* const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const char* p = Raw.c_str();
    const char* const end = p + Raw.size();
    if (Raw.size() > 5 && p[3] == ',' && p[4] == ' ') {
        bool known = false;
        for (const char* d : days)
            known = known || std::memcmp(p, d, 3) == 0;
        if (!known)
            return false;
        p += 5;
    }
    // Reads exactly Digits digits and moves p past them.
    auto number = [&](int Digits, int& Value) {
        Value = 0;
        for (int i = 0; i < Digits; ++i, ++p) {
            if (p >= end || *p < '0' || *p > '9')
                return false;
            Value = Value * 10 + (*p - '0');
        }
        return true;
    };
    auto expect = [&](char C) { return p < end && *p++ == C; };
    int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, zone = 0;
    // A space after the first character means a one-digit day. The final test leaves enough
    // characters for the three-byte month comparison.
    if (!number(p + 1 < end && p[1] == ' ' ? 1 : 2, day) || !expect(' ') || end - p < 4)
        return false;
    for (int m = 0; m < 12 && month == 0; ++m)
        if (std::memcmp(p, months[m], 3) == 0)
            month = m + 1;
    p += 3;
    if (month == 0 || !expect(' ') || !number(4, year) || !expect(' ') || !number(2, hour) || !expect(':') ||
        !number(2, minute) || !expect(':') || !number(2, second) || !expect(' ') || p >= end)
        return false;
    const char sign = *p++;
    if ((sign != '+' && sign != '-') || !number(4, zone) || p != end)
        return false;
    static const int monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month is already known to be 1 to 12, so the table index is valid. The table allows 29
    // days in February, and the leap test narrows that. A leap second, 60, is refused.
    if (year < 1970 || year > 9999 || day < 1 || day > monthDays[month - 1] ||
        (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 59 || zone / 100 > 23 ||
        zone % 100 > 59)
        return false;
    // Days since 1970-01-01 of a proleptic Gregorian date.
    const int y = month <= 2 ? year - 1 : year;
    // Years are counted from March, which puts the leap day last, and grouped in eras of 400 years
    // or 146097 days. For 1 March 2000, era is 5 and dayOfEra 0, so days1970 is 730485 - 719468 =
    // 11017. January and February belong to the year before.
    const int era = y / 400;
    const int yearOfEra = y - era * 400;
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const std::int64_t days1970 = std::int64_t(era) * 146097 + dayOfEra - 719468;
    // "+0130" is 1 * 60 + 30 = 90 minutes, or 5400 seconds. It is subtracted because local time
    // runs ahead of UTC there, so midnight on 1 January 1970 at "+0100" gives -3600.
    const int offset = (zone / 100 * 60 + zone % 100) * 60 * (sign == '-' ? -1 : 1);
    Seconds = days1970 * 86400 + hour * 3600 + minute * 60 + second - offset;
    return true;
}
