#pragma once
// The favorites list, kept in kedv.list, and the scan of the user's Internet shortcuts.

#include "app/TextFileList.h"

#include <string>
#include <vector>

class TFavoritesList : public TTextFileList {
public:
    void Add(const std::string& Entry);
    // Removes the entry at Index; an index outside the list changes nothing.
    void Remove(int Index);
    void AddAll(const std::vector<std::string>& Entries);
    // Adds Entries to the end of the list in FileName (a missing file is made); raises
    // EFOpenError when the file is there but cannot be read, EFCreateError when it cannot be
    // written.
    static void AppendToFile(const std::string& FileName, const std::vector<std::string>& Entries);

    // The addresses of every Internet shortcut (".url", key "URL" of section
    // "InternetShortcut") in the folder tree: a folder's own shortcuts first, then each
    // sub-folder's in turn; folders whose names begin with "." are left out, and so are entries
    // that are not regular files of at most 64 KiB (pipes, devices, oversized files). Every real folder
    // is read once, so folder links back into the tree end the scan.
    static std::vector<std::string> CollectFavoriteUrls(const std::string& Folder);
};
