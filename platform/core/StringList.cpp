/*
 * Keeps strings in one vector, either in the order they came or, in sorted mode, in
 * AnsiCompareText order. Find serves sorted lists both as lookup and as insertion point, so Put
 * and Insert, which would place an entry by position and could break the order it relies on, are
 * refused there. Bulk additions and loaded text go entry by entry through the virtual Add, so
 * ordering and Duplicates apply to them too.
 */
#include "platform/core/StringList.h"

#include "platform/core/CodePage.h"
#include "platform/core/Locale.h"
#include "platform/core/PrivateFiles.h"
#include "platform/core/Streams.h"
#include "platform/core/SysUtils.h"

#include <QFileInfo>
#include <algorithm>

TStringList::TStringList(std::initializer_list<std::string> Items) : FItems(Items) {}

void TStringList::CheckIndex(int Index, int Limit) const {
    if (Index < 0 || Index >= Limit)
        throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
}

const std::string& TStringList::Get(int Index) const {
    CheckIndex(Index, Count());
    return FItems[static_cast<size_t>(Index)];
}

void TStringList::Put(int Index, const std::string& S) {
    if (FSorted)
        throw EListError("Operation not allowed on sorted list");
    CheckIndex(Index, Count());
    FItems[static_cast<size_t>(Index)] = S;
}

int TStringList::Add(const std::string& S) {
    if (!FSorted) {
        FItems.push_back(S);
        return Count() - 1;
    }
    int index;
    if (Find(S, index)) {
        if (Duplicates == TDuplicates::dupIgnore)
            return index;
        if (Duplicates == TDuplicates::dupError)
            throw EListError("String list does not allow duplicates");
    }
    // Under dupAccept, Find gave the first equal entry, so the new one lands in front of its
    // equals.
    FItems.insert(FItems.begin() + index, S);
    return index;
}

void TStringList::Insert(int Index, const std::string& S) {
    if (FSorted)
        throw EListError("Operation not allowed on sorted list");
    // One past the last entry is allowed and appends: with 3 entries, Index 3 passes and 4 raises.
    CheckIndex(Index, Count() + 1);
    FItems.insert(FItems.begin() + Index, S);
}

void TStringList::Delete(int Index) {
    CheckIndex(Index, Count());
    FItems.erase(FItems.begin() + Index);
}

void TStringList::Assign(const TStringList& Source) {
    if (&Source == this)
        return;
    FItems.clear();
    AddStrings(Source);
}

void TStringList::AddStrings(const TStringList& Source) {
    const std::vector<std::string> items = Source.FItems; // Source may be this list
    for (const std::string& s : items)
        Add(s);
}

int TStringList::IndexOf(const std::string& S) const {
    if (FSorted) {
        int index;
        return Find(S, index) ? index : -1;
    }
    for (int i = 0; i < Count(); ++i)
        if (AnsiCompareText(FItems[static_cast<size_t>(i)], S) == 0)
            return i;
    return -1;
}

// After a match the search goes on to the left only under dupAccept; otherwise lo = mid ends the
// loop there. Among three equal entries dupAccept probes 1, then 0, and gives Index 0, while
// dupIgnore stops with Index 1. Without a match, lo ends at the first entry greater than S, or at
// Count().
bool TStringList::Find(const std::string& S, int& Index) const {
    int lo = 0, hi = Count() - 1;
    bool found = false;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        const int c = AnsiCompareText(FItems[static_cast<size_t>(mid)], S);
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            if (c == 0) {
                found = true;
                if (Duplicates != TDuplicates::dupAccept)
                    lo = mid;
            }
        }
    }
    Index = lo;
    return found;
}

void TStringList::SetSorted(bool Value) {
    // Sorts only when the mode goes from off to on. Equal entries keep their order, and duplicates
    // already present stay, whatever Duplicates says.
    if (Value && !FSorted)
        std::stable_sort(FItems.begin(), FItems.end(), [](const std::string& a, const std::string& b) {
            return AnsiCompareText(a, b) < 0;
        });
    FSorted = Value;
}

std::string TStringList::Text() const {
    std::string result;
    size_t total = 0;
    for (const std::string& s : FItems)
        total += s.size() + 2;
    result.reserve(total);
    for (const std::string& s : FItems) {
        result += s;
        result += "\r\n";
    }
    return result;
}

void TStringList::SetText(const std::string& Value) {
    std::vector<std::string> items;
    const size_t end = std::min(Value.find('\0'), Value.size());
    size_t start = 0;
    while (start < end) {
        size_t i = start;
        while (i < end && Value[i] != '\r' && Value[i] != '\n')
            ++i;
        items.emplace_back(Value, start, i - start);
        // Steps over the line end, taking CR LF as one: a CR LF LF b gives "a", an empty entry and
        // "b".
        if (i < end && Value[i++] == '\r' && i < end && Value[i] == '\n')
            ++i;
        start = i;
    }
    // Cleared only after the parse, since Value may refer to an entry of this very list.
    FItems.clear();
    for (std::string& s : items)
        Add(s);
}

void TStringList::LoadFromFile(const std::string& FileName) {
    TFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
    const int32_t size = file.Size();
    std::string bytes(static_cast<size_t>(std::max(size, 0)), '\0');
    // Read may deliver fewer bytes than asked for; the resize cuts off the zero filler.
    bytes.resize(static_cast<size_t>(file.Read(bytes.data(), size)));
    SetText(bytes);
}

void TStringList::SaveToFile(const std::string& FileName) const {
    SaveFileWhole(FileName, Text(), TFileMode::Kept);
}
