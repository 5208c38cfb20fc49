#pragma once
// The one rule for a mail address, used by the composer, mailto: links and the command-line
// sender: an entry is one address, "local@domain", or a name with one address,
// "Name <local@domain>". Anything that could reach the envelope as more (a second address, an
// ESMTP parameter, a line break) is refused before a connection is made.

#include <optional>
#include <string>

// The address of Entry (bytes in the system's 8-bit code page, UTF-8 allowed), or nothing when
// Entry is not one address: no "<", ">", ",", ";", blanks or control characters in the address
// itself, exactly one "@" with text on both sides, no empty dot-separated part, and no direction
// mark (U+200E, U+202E, ...) anywhere in the entry.
std::optional<std::string> MailAddressOf(const std::string& Entry);

// Whether the address holds characters outside ASCII (it needs a server that offers SMTPUTF8).
bool NeedsSmtpUtf8(const std::string& Address);
