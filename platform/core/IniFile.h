#pragma once
// INI file access: read a string with a default, write a string. Writing changes only the lines
// of the keys it writes: every other line (other sections and keys in their order, comments, lines
// the reader cannot parse) stays byte for byte; new keys go to the end of their section, and the
// whole file is replaced at once, readable by the user alone (it holds the user's settings). Texts are bytes
// as they stand (the system's 8-bit code page).

#include "platform/core/Classes.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

class CSimpleIniDataHolder;

class TIniFile : public TObject {
public:
    // A file that is missing or cannot be read reads as empty; a FIFO or a device in its place
    // too, at once.
    explicit TIniFile(const std::string& FileName);
    ~TIniFile() override;

    const std::string& FileName() const { return FFileName; }

    std::string ReadString(const std::string& Section, const std::string& Key,
                           const std::string& Default) const;
    bool ValueExists(const std::string& Section, const std::string& Key) const;
    // Saves the whole file; raises EFCreateError naming the file when that fails.
    void WriteString(const std::string& Section, const std::string& Key, const std::string& Value);
    // Writes several keys of one section in one save.
    void WriteStrings(const std::string& Section,
                      const std::vector<std::pair<std::string, std::string>>& KeysAndValues);

private:
    void Load();

    std::string FFileName;
    std::unique_ptr<CSimpleIniDataHolder> FData;
};
