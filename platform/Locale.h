#pragma once
// The system locale: case-insensitive comparison and the short date format.

#include <string>

// Less than, equal to or greater than zero, ignoring letter case under the locale's rules.
int AnsiCompareText(const std::string& S1, const std::string& S2);
inline bool AnsiSameText(const std::string& S1, const std::string& S2) {
    return AnsiCompareText(S1, S2) == 0;
}

// Today's date in the locale's short date format, in the system's 8-bit code page.
std::string ShortDateToday();
