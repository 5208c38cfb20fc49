#pragma once
// INI file access: read a string with a default, write a string. Writing keeps the other
// sections and keys in their order, puts new keys at the end of their section and replaces
// the whole file at once. Texts are bytes as they stand (the system's 8-bit code page).

#include "Classes.h"

#include <memory>
#include <string>

class CSimpleIniDataHolder;

class TIniFile : public TObject {
public:
    // A file that is missing or cannot be read reads as empty.
    explicit TIniFile(const std::string& FileName);
    ~TIniFile() override;

    const std::string& FileName() const { return FFileName; }

    std::string ReadString(const std::string& Section, const std::string& Key,
                           const std::string& Default) const;
    bool ValueExists(const std::string& Section, const std::string& Key) const;
    // Saves the whole file; raises EFCreateError naming the file when that fails.
    void WriteString(const std::string& Section, const std::string& Key, const std::string& Value);

private:
    void Load();

    std::string FFileName;
    std::unique_ptr<CSimpleIniDataHolder> FData;
};
