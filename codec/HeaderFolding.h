#pragma once
// Folding of header lines (RFC 5322): CR LF put before a blank, which readers take away again.

#include <string>

// Line folded so that its lines stay within 78 octets where a blank allows it. Address headers
// (From, To, CC, Reply-To, ...) fold after a comma where one is in reach, so that entries stay
// whole. Returns false when a line stays longer than 998 octets; Out then holds the best folding.
bool FoldHeaderLine(const std::string& Line, std::string& Out);
