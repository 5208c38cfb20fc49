#pragma once
// The header forms a message list meets nearly always, decoded without GMime: encoded words in
// UTF-8 or ISO-8859-2 (RFC 2047), "name <address>" with such a name, and the RFC 5322 date. A
// folder's first sync decodes a name, a subject and a date per message, and GMime's general
// decoders cost more than the rest of the row. Each function decodes only what it is sure of and
// otherwise says no, and the caller asks GMime; where it says yes, the result is GMime's.

#include <cstdint>
#include <string>
#include <vector>

// A field's text (unfolded, on one line): plain words and whole encoded words apart by blanks.
bool QuickDecodeText(const std::string& Raw, std::string& Out);

// "name <local@domain>" or "<local@domain>", the name encoded words or a quoted plain text, the
// address a plain one; one mailbox only.
bool QuickDecodeMailbox(const std::string& Raw, std::string& Name, std::string& Address);

// Message ids "<local@domain>" apart by blanks (an In-Reply-To or References value, or one
// Message-ID), without their angle brackets.
bool QuickDecodeMessageIds(const std::string& Raw, std::vector<std::string>& Ids);

// "[Day, ]D Mon YYYY HH:MM:SS +HHMM", as seconds since 1970 (UTC).
bool QuickDecodeDate(const std::string& Raw, std::int64_t& Seconds);
