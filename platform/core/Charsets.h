#pragma once
// Text in a named charset (a mail header's, a MIME part's) as UTF-8.

#include <string>

// Bytes in Charset (a MIME charset name: "utf-8", "iso-8859-2", "windows-1250", ...) as UTF-8;
// bytes that do not decode become U+FFFD. An unknown or empty Charset reads as US-ASCII: ASCII
// bytes as they are, every other byte U+FFFD.
std::string CharsetToUtf8(const std::string& Bytes, const std::string& Charset);
