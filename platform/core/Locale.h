#pragma once
// The system locale: case-insensitive comparison.

#include <string>

// Less than, equal to or greater than zero, ignoring letter case under the locale's rules.
int AnsiCompareText(const std::string& S1, const std::string& S2);
inline bool AnsiSameText(const std::string& S1, const std::string& S2) {
    return AnsiCompareText(S1, S2) == 0;
}
