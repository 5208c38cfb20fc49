#pragma once
// The IMAP client's own failures. Each carries its kind and what the server said besides the
// message, so that a window or a tool chooses its words by kind, never by reading the text.
// Failures of the socket itself (time-out, abort, reset, TLS) stay the engine's ESockError.

#include "platform/core/SysUtils.h"

#include <cstdint>
#include <string>

class EImapError : public Exception {
public:
    enum TKind : std::uint8_t {
        ikNoTls,         // STARTTLS was asked for and the server does not offer it
        ikNotEncrypted,  // a login was asked for on a connection without TLS: nothing was sent
        ikNoLoginMethod, // the server offers no login this client may use (LOGINDISABLED, no PLAIN)
        ikLoginRefused,  // the server refused the user name or password
        ikInsecure,      // the server tried to skip the encryption (PREAUTH before STARTTLS, bytes
                         // after STARTTLS's OK)
        ikNoMailbox,     // the folder does not exist
        ikRefused,       // a NO: the server refused the command
        ikBad,           // a BAD: the server did not understand the command
        ikBye,           // the server said BYE and closes the connection
        ikClosed,        // the connection ended without a BYE
        ikTooLarge,      // a line, a literal, a nesting or a whole response above its limit
        ikProtocol,      // an answer that is no IMAP response, or one that does not fit the command
        ikCommand        // a command this client will not send (a line break or NUL in a value)
    };

    EImapError(TKind AKind, std::string Msg) : Exception(std::move(Msg)), Kind(AKind) {}

    TKind Kind;
    std::string Command; // the command's name ("SELECT"), when a command was answered
    std::string Code;    // the response code ("NONEXISTENT", "ALERT"), upper case, or empty
    std::string Text;    // the server's text, printable
};

// Text from the server as it may be shown: CR/LF at the end dropped, control characters (C0, DEL,
// C1) and bytes that are no UTF-8 replaced by U+FFFD.
std::string ImapPrintable(const std::string& Text);
