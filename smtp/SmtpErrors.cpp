#include "smtp/SmtpErrors.h"

#include <cctype>

namespace {
bool IsDigit(char C) {
    return std::isdigit(static_cast<unsigned char>(C)) != 0;
}

// "5.7.8" in "535 5.7.8 text": a class digit, a dot, one to three digits, a dot, one to three.
std::string EnhancedCodeOf(const std::string& Line) {
    if (Line.size() < 5 || (Line[3] != ' ' && Line[3] != '-'))
        return {};
    size_t i = 4;
    const size_t start = i;
    if (i >= Line.size() || !IsDigit(Line[i]) || Line[i] < '2' || Line[i] > '5')
        return {};
    ++i;
    for (int part = 0; part < 2; ++part) {
        if (i >= Line.size() || Line[i] != '.')
            return {};
        ++i;
        size_t digits = 0;
        while (i < Line.size() && IsDigit(Line[i]) && digits < 4) {
            ++i;
            ++digits;
        }
        if (digits == 0 || digits > 3)
            return {};
    }
    if (i < Line.size() && !std::isspace(static_cast<unsigned char>(Line[i])))
        return {};
    return Line.substr(start, i - start);
}
} // namespace

ESmtpError ESmtpError::Refusal(const std::string& Line, TKind AKind, const std::string& Msg) {
    ESmtpError failure(AKind, Msg.empty() ? Line : Msg);
    failure.Line = Line;
    if (Line.size() >= 3 && IsDigit(Line[0]) && IsDigit(Line[1]) && IsDigit(Line[2]) &&
        (Line.size() == 3 || !IsDigit(Line[3])))
        failure.Code = (Line[0] - '0') * 100 + (Line[1] - '0') * 10 + (Line[2] - '0');
    if (failure.Code != 0)
        failure.EnhancedCode = EnhancedCodeOf(Line);
    return failure;
}
