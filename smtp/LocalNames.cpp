/*
 * Works out the names a mail client needs for itself: a domain for the HELO greeting and the parts
 * of a Message-ID. MachineDomainName takes the host name if it is already qualified and otherwise
 * asks the resolver through CanonicalName, with a time limit. The character check in IsDomainText
 * is shared by that path and by DomainOfAddress, so both refuse text that could not stand in a
 * header or command. An empty string means that no fit name was found, and callers have to handle
 * it.
 */
#include "LocalNames.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <random>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

bool IsDomainText(const std::string& Name) {
    if (Name.empty() || Name.front() == '.' || Name.back() == '.' || Name.front() == '-')
        return false;
    for (unsigned char c : Name)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
              c == '.'))
            return false;
    return true;
}

bool IsUsableDomain(const std::string& Name) {
    // A bare "mypc" fails for want of a dot, and "localhost.localdomain" fails because it names no
    // particular machine.
    return IsDomainText(Name) && Name.find('.') != std::string::npos && Name.rfind("localhost", 0) != 0;
}

// The canonical name of Host, waiting at most Ms milliseconds. The lookup runs on a thread of
// its own that keeps its state alive, and ends by itself after an abandoned wait. (Not
// getaddrinfo_a: its helper threads are started inside the C library, out of sight of the
// thread sanitizer, which then fails in their first allocation.)
std::string CanonicalName(const std::string& Host, int Ms) {
    struct TLookup {
        std::mutex Lock;
        std::condition_variable Done;
        bool Finished = false;
        std::string Name;
    };
    const auto lookup = std::make_shared<TLookup>();
    try {
        std::thread([lookup, Host] {
            addrinfo hints{};
            hints.ai_flags = AI_CANONNAME;
            hints.ai_family = AF_UNSPEC;
            addrinfo* result = nullptr;
            std::string name;
            if (getaddrinfo(Host.c_str(), nullptr, &hints, &result) == 0) {
                if (result && result->ai_canonname)
                    name = result->ai_canonname;
                freeaddrinfo(result);
            }
            // Locked only after the lookup is over. Held during getaddrinfo, the lock would keep
            // the waiting caller from returning at its time limit, since wait_for must take it
            // again first.
            const std::lock_guard<std::mutex> lock(lookup->Lock);
            lookup->Name = std::move(name);
            lookup->Finished = true;
            lookup->Done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return {}; // no thread to be had: no name
    }
    std::unique_lock<std::mutex> lock(lookup->Lock);
    // The predicate covers a lookup that finished before the wait began, as well as spurious
    // wake-ups.
    if (!lookup->Done.wait_for(lock, std::chrono::milliseconds(Ms), [&] { return lookup->Finished; }))
        return {};
    return lookup->Name;
}

} // namespace

bool IsQualifiedHeloName(const std::string& Name) {
    // Only the brackets are checked, not what they hold; "[]" is too short to pass.
    if (Name.size() > 2 && Name.front() == '[' && Name.back() == ']')
        return true;
    return Name.find('.') != std::string::npos;
}

std::string MachineDomainName() {
    static std::once_flag once;
    static std::string result;
    // Callers arriving during the first lookup wait for it. An empty result is kept too, so a
    // failed lookup is not repeated in this run.
    std::call_once(once, [] {
        // Zeroed and offered one byte short, so a truncated name still ends in a NUL.
        char host[256] = {};
        if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
            return;
        if (IsUsableDomain(host)) {
            result = host;
            return;
        }
        const std::string canonical = CanonicalName(host, 1000);
        if (IsUsableDomain(canonical))
            result = canonical;
    });
    return result;
}

std::string AddressLiteral(std::uint32_t NetworkAddress) {
    // Network order puts the first number in the first byte of memory, so reading bytes needs no
    // swap on any machine.
    const auto* b = reinterpret_cast<const unsigned char*>(&NetworkAddress);
    return "[" + std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]) + "]";
}

std::string DomainOfAddress(const std::string& Address) {
    // The last "@" is taken because a quoted local part may hold one itself.
    const size_t at = Address.rfind('@');
    if (at == std::string::npos)
        return {};
    const std::string domain = Address.substr(at + 1);
    if (IsDomainText(domain))
        return domain;
    // The first blank, backslash or bracket after the opening one must be the closing bracket, so
    // "[a b]" is refused.
    if (domain.size() > 2 && domain.front() == '[' && domain.back() == ']' &&
        domain.find_first_of(" \t\\[]", 1) == domain.size() - 1)
        return domain;
    return {};
}

std::string NewMessageId(const std::string& Domain) {
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    // Digits are put in from the right: 71 gives "z" for 35, then "1", so "1z". The do loop makes
    // 0 come out as "0" and not as empty text.
    auto base36 = [](uint64_t n) {
        std::string text;
        do {
            text.insert(text.begin(), digits[n % 36]);
            n /= 36;
        } while (n);
        return text;
    };
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    std::random_device random;
    std::string id = base36(static_cast<uint64_t>(micros)) + ".";
    for (int i = 0; i < 2; ++i) {
        // Each draw gives 32 bits. The cast comes before the shift, which would otherwise be as
        // wide as the whole type.
        const uint64_t part = (static_cast<uint64_t>(random()) << 32) | random();
        id += base36(part);
    }
    return "<" + id + "@" + Domain + ">";
}
