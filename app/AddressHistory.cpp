/*
 * Keeps an address list in which the address just gone to lands at the end and the one it replaces
 * drops out. Go passes both texts through WithoutCredentials first, so comparing and storing use
 * the same stripped form.
 */
#include "AddressHistory.h"

#include "platform/core/Locale.h"

#include <algorithm>
#include <cctype>

std::string TAddressHistory::WithoutCredentials(const std::string& Address) {
    size_t start = 0;
    const size_t colon = Address.find(':');
    // Text before the first colon can be a scheme or a user name. "me:pw@host" has its @ before
    // any / ? or #, so start stays 0 and "me:pw@" is cut below; "localhost:8080/x" has no @ and
    // returns unchanged.
    if (colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(Address[0])) &&
        std::all_of(Address.begin(), Address.begin() + static_cast<std::ptrdiff_t>(colon), [](char C) {
            return std::isalnum(static_cast<unsigned char>(C)) || C == '+' || C == '-' || C == '.';
        })) {
        if (Address.compare(colon, 3, "://") == 0)
            start = colon + 3;
        else if (Address.find('@') != std::string::npos && Address.find('@') < Address.find_first_of("/?#")) {
            // "user:password@host" typed without a scheme, unless the scheme has no host at all.
            std::string scheme = Address.substr(0, colon);
            std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                           [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
            for (const char* hostless :
                 {"mailto", "news", "tel", "data", "about", "javascript", "view-source", "blob"})
                if (scheme == hostless)
                    return Address;
        } else {
            return Address;
        }
    }
    const size_t end = std::min(Address.find_first_of("/?#", start), Address.size());
    const size_t at = Address.rfind('@', end == 0 ? 0 : end - 1);
    if (at == std::string::npos || at < start || at >= end)
        return Address;
    return Address.substr(0, start) + Address.substr(at + 1);
}

int TAddressHistory::Go(const std::string& TypedText, const std::string& CurrentText) {
    const std::string Typed = WithoutCredentials(TypedText);
    const std::string Current = WithoutCredentials(CurrentText);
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
