#include "AddressHistory.h"

#include "platform/Locale.h"
#include "platform/StringList.h"

void TAddressHistory::LoadFromFile(const std::string& FileName) {
    TStringList list;
    list.LoadFromFile(FileName);
    FEntries = list.Items();
}

void TAddressHistory::SaveToFile(const std::string& FileName) const {
    TStringList list;
    for (const std::string& entry : FEntries)
        list.Add(entry);
    list.SaveToFile(FileName);
}

int TAddressHistory::Go(const std::string& Typed, const std::string& Current) {
    int removed = -1;
    for (size_t i = 0; i < FEntries.size(); ++i) {
        if (AnsiSameText(FEntries[i], Current)) {
            FEntries.erase(FEntries.begin() + static_cast<std::ptrdiff_t>(i));
            removed = static_cast<int>(i);
            break;
        }
    }
    FEntries.push_back(Typed);
    return removed;
}
