#pragma once
// The header line list: lines of the form name ": " value, found and set by name.

#include "platform/core/StringList.h"

#include <cstdint>
#include <string>

class TExStringList : public TStringList {
public:
    // Index of the line whose name (the text before its first ":") equals Name ignoring case, or -1.
    // Unsorted: the first such line; a line without ":" has no name. Sorted: binary search, a line
    // without ":" counting as the empty name.
    int32_t IndexOfHeader(const std::string& Name) const;
    // Replaces the line of Name (or appends one) with Name ": " Value; an empty Value removes it.
    void SetHeaderValue(const std::string& Name, const std::string& Value);
};
