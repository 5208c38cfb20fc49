#pragma once
// Quoted-printable text (RFC 2045) for mail bodies that must pass any relay unchanged.

#include <cstddef>
#include <string>

// Appends one line of text (without its line end) as quoted-printable lines, each ended by CR LF
// and at most 76 octets long. Trailing blanks and a "From " at a line's start are encoded, so
// neither a relay that strips blanks nor a mailbox that marks "From " lines alters the text.
void AppendQuotedPrintableLine(const char* Data, size_t Size, std::string& Out);
