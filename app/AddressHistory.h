#pragma once
// The address history: the addresses gone to with GO, oldest first, kept in list.l.

#include <string>
#include <vector>

class TAddressHistory {
public:
    // Entries as 8-bit texts in the system's code page, in list order.
    const std::vector<std::string>& Entries() const { return FEntries; }
    int Count() const { return static_cast<int>(FEntries.size()); }

    // Replaces the entries with the lines of the text file list FileName; raises EFOpenError
    // with the full path and keeps the entries when it cannot be read.
    void LoadFromFile(const std::string& FileName);
    // Every entry followed by CR LF, written whole or not at all; raises EFCreateError.
    void SaveToFile(const std::string& FileName) const;

    // GO: removes the first entry equal to Current (letter case ignored), if any, and appends
    // Typed. Returns the index of the removed entry, or -1.
    int Go(const std::string& Typed, const std::string& Current);

private:
    std::vector<std::string> FEntries;
};
