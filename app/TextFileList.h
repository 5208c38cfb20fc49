#pragma once
// The text file list of list.l and kedv.list: 8-bit text, one entry per line, each entry
// followed by CR LF. Entries are kept as the bytes read, so an entry nobody touched is written
// back exactly as it was, whatever bytes it holds.

#include <string>
#include <vector>

class TTextFileList {
public:
    // Entries as 8-bit texts (the bytes read, or the system's code page for texts added).
    const std::vector<std::string>& Entries() const { return FEntries; }
    int Count() const { return static_cast<int>(FEntries.size()); }

    // Replaces the entries with the lines of FileName: a line ends at CR LF, a lone CR or a
    // lone LF; a last line without a line end counts; every other byte, NUL included, belongs
    // to its entry. Raises EFOpenError with the full path and keeps the entries when the file
    // cannot be read.
    void LoadFromFile(const std::string& FileName);
    // As LoadFromFile, but a file that is not there (nothing at that path, not even a link) is an
    // empty list, as on a first start: false then. A file that is there and cannot be read raises.
    bool LoadFromFileIfPresent(const std::string& FileName);
    // Every entry followed by CR LF, written whole or not at all, for the user alone (0600);
    // raises EFCreateError.
    void SaveToFile(const std::string& FileName) const;

    // The lines of a text file list's bytes.
    static std::vector<std::string> SplitLines(const std::string& Bytes);

protected:
    std::vector<std::string> FEntries;
};
