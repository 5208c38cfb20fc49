#pragma once
// The text file list of list.l and kedv.list: 8-bit text, one entry per line, each entry
// followed by CR LF.

#include <string>
#include <vector>

class TTextFileList {
public:
    // Entries as 8-bit texts in the system's code page, in list order.
    const std::vector<std::string>& Entries() const { return FEntries; }
    int Count() const { return static_cast<int>(FEntries.size()); }

    // Replaces the entries with the lines of FileName; raises EFOpenError with the full path
    // and keeps the entries when it cannot be read.
    void LoadFromFile(const std::string& FileName);
    // Every entry followed by CR LF, written whole or not at all; raises EFCreateError.
    void SaveToFile(const std::string& FileName) const;

protected:
    std::vector<std::string> FEntries;
};
