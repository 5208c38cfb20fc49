#pragma once
// The address history: the addresses gone to with GO, oldest first, kept in list.l.

#include "app/TextFileList.h"

#include <string>
#include <vector>

class TAddressHistory : public TTextFileList {
public:
    // GO: removes the first entry equal to Current (letter case ignored), if any, and appends
    // Typed. Returns the index of the removed entry, or -1. A user name and password in either
    // are left out: the history never holds them.
    int Go(const std::string& Typed, const std::string& Current);

    // Address without the "user:password@" of its authority; anything else as it is.
    static std::string WithoutCredentials(const std::string& Address);
};
