#pragma once
// Folder names on the wire: IMAP's modified UTF-7 (RFC 3501 5.1.3), "Számlák" is
// "Sz&AOE-ml&AOE-k". Names in the program are UTF-8.

#include <string>

// The wire form of a UTF-8 name. Bytes that are no UTF-8 are taken as Latin-1 characters.
std::string EncodeMailboxName(const std::string& Name);
// The UTF-8 form of a wire name; false (and Name left as sent, printable) when the name is not
// modified UTF-7, as servers with 8-bit names send them.
bool DecodeMailboxName(const std::string& Wire, std::string& Name);
std::string DecodeMailboxName(const std::string& Wire);
