#pragma once
// How a connection to a server is protected, and the names it goes by: the settings file's
// ("nincs", "starttls", "tls") and a command line's ("none", "starttls", "tls"). Shared by every
// protocol on the socket engine, so an account can name it without knowing the protocol.

#include <cstdint>
#include <optional>
#include <string>

// Not at all, upgraded after STARTTLS (or STLS), or TLS from the first byte.
enum TSecurityMode : uint8_t { smNone = 0, smStartTLS = 1, smTLS = 2 };

namespace securitymode {
struct TNames {
    TSecurityMode Mode;
    const char* Stored;
    const char* Option;
};

inline constexpr TNames Names[] = {
    {smNone, "nincs", "none"},
    {smStartTLS, "starttls", "starttls"},
    {smTLS, "tls", "tls"},
};

inline const TNames& NamesOf(TSecurityMode Security) {
    for (const TNames& names : Names)
        if (names.Mode == Security)
            return names;
    return Names[0];
}
} // namespace securitymode

// The name adat.ini stores: "nincs", "starttls", "tls".
inline std::string SecurityName(TSecurityMode Security) {
    return securitymode::NamesOf(Security).Stored;
}

// The name a command line takes: "none", "starttls", "tls".
inline std::string SecurityOptionName(TSecurityMode Security) {
    return securitymode::NamesOf(Security).Option;
}

// Either name, in any case, blanks around allowed; nothing for an unknown one.
inline std::optional<TSecurityMode> SecurityFromName(const std::string& Name) {
    const char* const blanks = " \t\r\n\v\f";
    const size_t first = Name.find_first_not_of(blanks);
    if (first == std::string::npos)
        return std::nullopt;
    std::string name = Name.substr(first, Name.find_last_not_of(blanks) - first + 1);
    for (char& c : name)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    for (const securitymode::TNames& names : securitymode::Names)
        if (name == names.Stored || name == names.Option)
            return names.Mode;
    return std::nullopt;
}
