#pragma once
// The user's own records (word lists, drafts, reached addresses): a folder only the user can
// enter, files only the user can read, each written whole or not at all.

#include <string>

// Creates Folder (and its parents) when missing and makes it 0700; false when it cannot be used.
bool MakePrivateFolder(const std::string& Folder);

// Writes Bytes to FileName through a temporary file and a rename, the file 0600 from the start.
// Raises EFCreateError with the full path; a failed write leaves the old file whole.
void SavePrivateFile(const std::string& FileName, const std::string& Bytes);
