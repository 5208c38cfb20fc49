#pragma once
// Reading an SMTP reply line: its code and its enhanced status code. The one reader of both.

#include <cstdint>
#include <string>

// The number at the start of a reply line: up to ten digits; 0 when there are none or the
// number does not fit 32 bits; ERangeError above 32767.
std::int16_t ReplyCodeOf(const std::string& Line);

// "5.7.8" in "535 5.7.8 text": after a three-digit code and its separator, a class digit, a dot,
// one to three digits, a dot, one to three. Empty when the line gives none.
std::string EnhancedCodeOf(const std::string& Line);

// Whether the server refused the message for its size: "exceeded storage allocation" (552) or
// the enhanced codes of a message too big (5.3.4, 5.2.3).
bool SaysTooLarge(int Code, const std::string& EnhancedCode);
