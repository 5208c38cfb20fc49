#pragma once
// The SMTP client's own failures, with what it knows besides the message: the server's reply
// (code, enhanced code, line), the size against the server's limit, the step of the dialogue.

#include "platform/core/SysUtils.h"

#include <cstdint>
#include <string>

class ESmtpError : public Exception {
public:
    enum TKind : std::uint8_t {
        ekReply,         // the server refused a step; Code, EnhancedCode and Line say how
        ekTooLarge,      // the message is larger than the server takes: its announced SIZE (Size and
                         // Limit set), or a reply saying so (Code, EnhancedCode and Line set)
        ekLoginRefused,  // the server refused the user name or password
        ekNoStartTls,    // STARTTLS was asked for and the server does not offer it
        ekNotEncrypted,  // a login was asked for on a connection without TLS: nothing was sent
        ekNoLoginMethod, // the server offers no login this client knows
        ekClosed,        // the server closed the connection instead of answering
        ekProtocol,      // an answer that is no SMTP reply, or one nobody asked for
        ekMessage        // the message cannot go as it is (a line break in a field, too long)
    };

    ESmtpError(TKind AKind, std::string Msg) : Exception(std::move(Msg)), Kind(AKind) {}
    // A refusal (ekReply or ekLoginRefused) by the reply Line; the message is Msg, or the line.
    // A reply refusing the message for its size gives ekTooLarge in place of ekReply.
    static ESmtpError Refusal(const std::string& Line, TKind AKind = ekReply, const std::string& Msg = {});

    TKind Kind;
    int Code = 0;             // the reply code as ReplyCodeOf reads it, 0 when none
    std::string EnhancedCode; // "5.7.8", empty when the reply gave none
    std::string Line;         // the reply line as the server sent it
    std::int64_t Size = 0;    // ekTooLarge: the message's size ...
    std::int64_t Limit = 0;   // ... and the server's limit, in bytes
};
