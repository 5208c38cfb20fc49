/*
 * Parses a reply line by index and keeps no state between calls; ESmtpError::Refusal passes both
 * results on to SaysTooLarge to tell a size refusal from others.
 */
#include "smtp/SmtpReply.h"

#include "platform/core/SysUtils.h"

#include <cctype>

namespace {
bool IsDigit(char C) {
    return C >= '0' && C <= '9';
}
} // namespace

std::int16_t ReplyCodeOf(const std::string& Line) {
    std::size_t digits = 0;
    std::int64_t value = 0;
    // Ten digits at most keep the 64-bit value from overflowing; "250-SIZE" stops at the dash with
    // 250.
    while (digits < Line.size() && digits < 10 && IsDigit(Line[digits]))
        value = value * 10 + (Line[digits++] - '0');
    if (digits == 0 || value > INT32_MAX)
        return 0;
    if (value > INT16_MAX)
        throw ERangeError();
    return static_cast<std::int16_t>(value);
}

std::string EnhancedCodeOf(const std::string& Line) {
    if (Line.size() < 5 || !IsDigit(Line[0]) || !IsDigit(Line[1]) || !IsDigit(Line[2]) ||
        (Line[3] != ' ' && Line[3] != '-'))
        return {};
    std::size_t i = 4;
    const std::size_t start = i;
    if (Line[i] < '2' || Line[i] > '5')
        return {};
    ++i;
    for (int part = 0; part < 2; ++part) {
        if (i >= Line.size() || Line[i] != '.')
            return {};
        ++i;
        std::size_t digits = 0;
        // Counts up to a fourth digit so that "5.1234.1" is rejected below, not cut short.
        while (i < Line.size() && IsDigit(Line[i]) && digits < 4) {
            ++i;
            ++digits;
        }
        if (digits == 0 || digits > 3)
            return {};
    }
    // "5.7.8x" yields nothing; the cast keeps bytes above 127 valid for isspace.
    if (i < Line.size() && !std::isspace(static_cast<unsigned char>(Line[i])))
        return {};
    return Line.substr(start, i - start);
}

bool SaysTooLarge(int Code, const std::string& EnhancedCode) {
    return Code == 552 || EnhancedCode == "5.3.4" || EnhancedCode == "5.2.3";
}
