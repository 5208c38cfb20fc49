#include "AddressHistory.h"

#include "platform/Locale.h"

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
