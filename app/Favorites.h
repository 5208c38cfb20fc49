#pragma once
// The favorites list, kept in kedv.list, and the scan of the user's Internet shortcuts.

#include <string>
#include <vector>

class TFavoritesList {
public:
    // Entries as 8-bit texts in the system's code page, in list order.
    const std::vector<std::string>& Entries() const { return FEntries; }
    int Count() const { return static_cast<int>(FEntries.size()); }

    // Replaces the entries with the lines of the text file list FileName; raises EFOpenError
    // with the full path and keeps the entries when it cannot be read.
    void LoadFromFile(const std::string& FileName);
    // Every entry followed by CR LF, written whole or not at all; raises EFCreateError.
    void SaveToFile(const std::string& FileName) const;

    void Add(const std::string& Entry);
    void AddAll(const std::vector<std::string>& Entries);

    // The addresses of every Internet shortcut (".url", key "URL" of section
    // "InternetShortcut") in the folder tree: a folder's own shortcuts first, then each
    // sub-folder's in turn; folders whose names begin with "." are left out. Every real folder
    // is read once, so folder links back into the tree end the scan.
    static std::vector<std::string> CollectFavoriteUrls(const std::string& Folder);

private:
    std::vector<std::string> FEntries;
};
