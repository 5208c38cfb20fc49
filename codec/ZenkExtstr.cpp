/*
 * Finds a header line by the text before its colon, with a scan or a binary search depending on
 * whether the list is sorted, and builds setting and removing on that lookup.
 */
#include "ZenkExtstr.h"

#include "platform/core/Locale.h"

int32_t TExStringList::IndexOfHeader(const std::string& Name) const {
    const int32_t count = Count();
    if (!Sorted()) {
        for (int32_t i = 0; i < count; ++i) {
            const std::string& line = FItems[static_cast<size_t>(i)];
            const size_t colon = line.find(':');
            if (colon != std::string::npos && AnsiCompareText(line.substr(0, colon), Name) == 0)
                return i;
        }
        return -1;
    }
    if (count == 0)
        return -1;
    // The lines must be in the order AnsiCompareText gives their names, or the search can miss
    // one. Among equal names it returns the one it meets first, which need not be the topmost.
    int32_t lo = 0, hi = count - 1;
    for (;;) {
        const int32_t mid = lo + (hi - lo) / 2;
        const std::string& line = FItems[static_cast<size_t>(mid)];
        const size_t colon = line.find(':');
        const int c =
            AnsiCompareText(colon == std::string::npos ? std::string() : line.substr(0, colon), Name);
        if (c == 0)
            return mid;
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid - 1;
        if (hi + 1 == lo)
            return -1;
    }
}

void TExStringList::SetHeaderValue(const std::string& Name, const std::string& Value) {
    int32_t i = IndexOfHeader(Name);
    if (Value.empty()) {
        if (i >= 0)
            Delete(i);
        return;
    }
    const std::string line = Name + ": " + Value;
    if (Sorted()) {
        // A sorted list cannot replace in place: the new line goes where its order puts it.
        if (i >= 0)
            Delete(i);
        Add(line);
        return;
    }
    // The empty line only makes a slot, so Put fills new and existing lines alike.
    if (i < 0)
        i = Add(std::string());
    Put(i, line);
}
