#pragma once
// Names this machine gives itself in mail: the HELO name and the Message-ID.

#include <cstdint>
#include <string>

// True for a name a strict server takes in HELO: a name holding a dot, or an address literal.
bool IsQualifiedHeloName(const std::string& Name);

// This machine's fully qualified name, or empty when it has none. Looked up once per run; the
// lookup waits at most a second, so a machine without a name server does not hold a send up.
std::string MachineDomainName();

// "[a.b.c.d]" for an IPv4 address in network byte order.
std::string AddressLiteral(std::uint32_t NetworkAddress);

// The domain of an address ("a@example.org" gives "example.org"), empty when it has none fit
// for a Message-ID.
std::string DomainOfAddress(const std::string& Address);

// A new Message-ID value, "<time.random@Domain>", with 128 random bits.
std::string NewMessageId(const std::string& Domain);
