#pragma once
// Header values that every reader shows as written: RFC 2047 encoded words, quoted display
// names and RFC 2231 parameters. Texts are 8-bit strings in the given charset.

#include <string>

// True when Text cannot stand in a header as it is: an 8-bit or control octet, or a "=?" that a
// reader would take for the start of an encoded word.
bool NeedsEncodedWords(const std::string& Text);

// Text as RFC 2047 encoded words (Q encoding), each at most 66 octets, separated by one blank.
// With a UTF-8 charset no character is split between two words.
std::string EncodedWords(const std::string& Text, const std::string& Charset);

// An unstructured value (a subject, a program name): as it is when it is 7-bit and can be folded
// at its blanks, otherwise as encoded words.
std::string UnstructuredValue(const std::string& Text, const std::string& Charset);

// A display name: as it is when made of atoms, quoted when it holds other characters, encoded
// words when it holds 8-bit ones. A name typed in double quotes is taken without them.
std::string DisplayName(const std::string& Name, const std::string& Charset);

// A MIME parameter: name="value" (quotes and backslashes escaped) for printable 7-bit values,
// otherwise name*=charset''value with the RFC 2231 percent encoding.
std::string MimeParameter(const std::string& Name, const std::string& Value, const std::string& Charset);
