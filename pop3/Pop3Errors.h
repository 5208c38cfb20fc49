#pragma once
// The POP3 client's own failures, with the server's line where there was one.

#include "platform/core/SysUtils.h"

#include <cstdint>
#include <string>

class EPop3Error : public Exception {
public:
    enum TKind : std::uint8_t {
        ekReply,         // the server answered -ERR; Line says how
        ekLoginRefused,  // the server refused the user name or password
        ekNoStls,        // STLS was asked for and the server does not offer it
        ekNotEncrypted,  // a login was asked for on a connection without TLS: nothing was sent
        ekNoLoginMethod, // the server offers neither USER nor SASL PLAIN
        ekNoUidl,        // the server has no UIDL: what was fetched cannot be told apart
        ekClosed,        // the server closed the connection instead of answering
        ekProtocol,      // an answer that is no POP3 reply, one nobody asked for, or bytes after STLS
        ekTooLarge,      // a message or listing beyond the client's limit
        ekValue,         // a user name or password that cannot go into a command; nothing was sent
        ekStore          // the local mail folder cannot be written
    };

    EPop3Error(TKind AKind, std::string Msg, std::string ALine = {})
        : Exception(std::move(Msg)), Kind(AKind), Line(std::move(ALine)) {}

    TKind Kind;
    std::string Line; // the server's reply line without its line end, when there was one
};
