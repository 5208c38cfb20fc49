#include "mail/MailAddress.h"

#include "platform/core/CodePage.h"
#include "platform/core/PrintableText.h"
#include "platform/core/SysUtils.h"

#include <algorithm>
#include <cstring>

namespace {
// A character of a dot-atom (RFC 5322 atext), or a byte of a UTF-8 character (RFC 6531).
bool AtomByte(unsigned char C) {
    if (C >= 0x80)
        return true;
    if ((C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9'))
        return true;
    return C != 0 && std::strchr("!#$%&'*+-/=?^_`{|}~", C) != nullptr;
}

// Atoms joined by single dots: no atom may be empty, at either end or between two dots.
bool DotAtom(const std::string& Text) {
    bool inAtom = false;
    for (unsigned char c : Text) {
        if (c == '.') {
            if (!inAtom)
                return false;
            inAtom = false;
        } else if (AtomByte(c)) {
            inAtom = true;
        } else {
            return false;
        }
    }
    return inAtom;
}

bool AddrSpec(const std::string& Address) {
    const size_t at = Address.find('@');
    if (at == std::string::npos || Address.find('@', at + 1) != std::string::npos)
        return false;
    return DotAtom(Address.substr(0, at)) && DotAtom(Address.substr(at + 1));
}
} // namespace

std::optional<std::string> MailAddressOf(const std::string& Entry) {
    const std::string entry = Trimmed(Entry);
    if (std::any_of(entry.begin(), entry.end(), [](unsigned char C) { return C < 0x20 || C == 0x7f; }))
        return std::nullopt;
    // A direction mark can make the entry show another address than the one it holds.
    const std::u32string characters = FromCodePage(entry).toStdU32String();
    if (std::any_of(characters.begin(), characters.end(), IsDirectionMark))
        return std::nullopt;
    const size_t lt = entry.find('<');
    if (lt == std::string::npos)
        return AddrSpec(entry) ? std::optional(entry) : std::nullopt;
    // "Name <address>": the address closes the entry, and the name holds no angle brackets.
    if (entry.back() != '>' || entry.find('>') != entry.size() - 1 ||
        entry.find('<', lt + 1) != std::string::npos)
        return std::nullopt;
    const std::string address = entry.substr(lt + 1, entry.size() - lt - 2);
    return AddrSpec(address) ? std::optional(address) : std::nullopt;
}

bool NeedsSmtpUtf8(const std::string& Address) {
    return !IsSevenBit(Address);
}
