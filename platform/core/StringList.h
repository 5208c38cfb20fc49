#pragma once
// Ordered lists of 8-bit strings, with a sorted mode and the text file list format.

#include "platform/core/Classes.h"

#include <string>
#include <vector>

enum class TDuplicates { dupIgnore, dupAccept, dupError };

class TStringList : public TObject {
public:
    TStringList() = default;
    TStringList(std::initializer_list<std::string> Items);

    int Count() const { return static_cast<int>(FItems.size()); }
    // Raises EListError "List index out of bounds (%d)".
    const std::string& Get(int Index) const;
    const std::string& operator[](int Index) const { return Get(Index); }
    void Put(int Index, const std::string& S);

    // Sorted lists insert in order (and follow Duplicates); others append.
    virtual int Add(const std::string& S);
    void Insert(int Index, const std::string& S);
    void Delete(int Index);
    void Clear() { FItems.clear(); }
    // Copies the entries.
    void Assign(const TStringList& Source);
    void AddStrings(const TStringList& Source);

    // Case-insensitive under the locale, as the list compares.
    int IndexOf(const std::string& S) const;
    // Binary search of a sorted list: true and its index, or false and where it would go.
    bool Find(const std::string& S, int& Index) const;

    bool Sorted() const { return FSorted; }
    void SetSorted(bool Value);
    TDuplicates Duplicates = TDuplicates::dupIgnore;

    // Every entry followed by CR LF.
    std::string Text() const;
    // Lines end at CR LF, lone CR or lone LF; a NUL ends the text; a final line end adds no entry.
    void SetText(const std::string& Value);

    // Raises EFOpenError with the full path.
    void LoadFromFile(const std::string& FileName);
    // Written whole or not at all; raises EFCreateError with the full path.
    void SaveToFile(const std::string& FileName) const;

    const std::vector<std::string>& Items() const { return FItems; }
    std::vector<std::string>::const_iterator begin() const { return FItems.begin(); }
    std::vector<std::string>::const_iterator end() const { return FItems.end(); }

protected:
    std::vector<std::string> FItems;

private:
    void CheckIndex(int Index, int Limit) const;
    bool FSorted = false;
};
