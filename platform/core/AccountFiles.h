#pragma once
// Where the mail reader keeps what belongs to one account among the state files.

#include <string>

// The account's file in the reader's state folder: the key ("user@host") as one file name
// (letters, digits, '-', '_', '@' and inner dots kept, every other byte as %XX), then Extension.
std::string AccountFilePath(const std::string& AccountKey, const std::string& Extension);
