#include "LocalNames.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <random>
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
    return IsDomainText(Name) && Name.find('.') != std::string::npos && Name.rfind("localhost", 0) != 0;
}

// The canonical name of Host, waiting at most Ms milliseconds. The request lives on past an
// abandoned wait, so it is kept for the whole run.
std::string CanonicalName(const std::string& Host, int Ms) {
    static std::string name;
    static addrinfo hints{};
    static gaicb request{};
    static gaicb* list[1] = {&request};
    name = Host;
    hints.ai_flags = AI_CANONNAME;
    hints.ai_family = AF_UNSPEC;
    request.ar_name = name.c_str();
    request.ar_request = &hints;
    if (getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0)
        return {};
    const timespec wait{Ms / 1000, (Ms % 1000) * 1000000L};
    gai_suspend(list, 1, &wait);
    if (gai_error(&request) != 0) {
        gai_cancel(&request);
        return {};
    }
    std::string result;
    if (request.ar_result) {
        if (request.ar_result->ai_canonname)
            result = request.ar_result->ai_canonname;
        freeaddrinfo(request.ar_result);
    }
    return result;
}

} // namespace

bool IsQualifiedHeloName(const std::string& Name) {
    if (Name.size() > 2 && Name.front() == '[' && Name.back() == ']')
        return true;
    return Name.find('.') != std::string::npos;
}

std::string MachineDomainName() {
    static std::once_flag once;
    static std::string result;
    std::call_once(once, [] {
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
    const auto* b = reinterpret_cast<const unsigned char*>(&NetworkAddress);
    return "[" + std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]) + "]";
}

std::string DomainOfAddress(const std::string& Address) {
    const size_t at = Address.rfind('@');
    if (at == std::string::npos)
        return {};
    const std::string domain = Address.substr(at + 1);
    if (IsDomainText(domain))
        return domain;
    if (domain.size() > 2 && domain.front() == '[' && domain.back() == ']' &&
        domain.find_first_of(" \t\\[]", 1) == domain.size() - 1)
        return domain;
    return {};
}

std::string NewMessageId(const std::string& Domain) {
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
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
        const uint64_t part = (static_cast<uint64_t>(random()) << 32) | random();
        id += base36(part);
    }
    return "<" + id + "@" + Domain + ">";
}
