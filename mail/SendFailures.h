#pragma once
// What a failed send was, by the kind the socket engine or the SMTP client raised it with, and
// what the user is told about it: a Hungarian advice line for the windows, an English line for
// the command-line sender. Text from the server is shown with its control characters replaced.

#include "net/SockErrors.h"
#include "platform/core/PrintableText.h"

#include <QString>
#include <cstdint>
#include <exception>
#include <string>

enum class TFailureKind {
    fkOther,              // none of those below: the message says it all
    fkTimedOut,           // the server did not answer in time
    fkAborted,            // the user stopped the send
    fkLookup,             // the server's name gave no address
    fkRefused,            // the server could not be reached or refused the connection
    fkClosed,             // the connection broke off
    fkBusy,               // another send was waiting: this one did not start
    fkTlsUntrusted,       // the certificate is not from a trusted authority
    fkTlsNameMismatch,    // the certificate is for another name
    fkTlsExpired,         // the certificate is out of date
    fkTlsProtocolVersion, // the server knows no TLS version this side accepts
    fkTlsNotTls,          // the server answered without TLS where TLS belonged
    fkTlsHandshake,       // any other failure to set up TLS
    fkServerRefused,      // the server refused a step of the dialogue
    fkTooLarge,           // the message is larger than the server takes
    fkLoginRefused,       // the server refused the user name or password
    fkNoStartTls,         // STARTTLS was asked for and is not offered
    fkNotEncrypted,       // a login on a connection without TLS: the password was not sent
    fkNoLoginMethod,      // no login this program knows is offered
    fkProtocol,           // the server's answers do not follow SMTP
    fkMessage             // the message cannot go as it is
};

struct TSendFailure {
    TFailureKind Kind = TFailureKind::fkOther;
    // The failure's message as raised (a server's text in it unchanged).
    std::string Text;
    // A time-out or an abort: the wait it ended.
    TSockWait Wait = TSockWait::swNone;
    // A server's refusal: its reply code (0 when none) and its enhanced code.
    int ReplyCode = 0;
    std::string EnhancedCode;
    // fkTooLarge from the announced limit: the message's size and the limit, in bytes.
    std::int64_t Size = 0;
    std::int64_t Limit = 0;
    // A TLS failure: OpenSSL's own words.
    std::string TlsDetail;
};

// The failure Failure holds; an empty one gives fkOther with no text.
TSendFailure DescribeFailure(const std::exception_ptr& Failure);

// The Hungarian advice for the windows, or an empty text when the failure is none a user can act
// on (the message itself is shown then).
QString SendFailureAdvice(const TSendFailure& Failure);
// The stored password is to be forgotten: the server refused it.
bool ForgetsPassword(const TSendFailure& Failure);
// The English line of the command-line sender (without its "mailsend: not sent: "): a time-out
// says so, with the wait and TimeOutMs; every other failure its own message, made printable.
std::string SendFailureLine(const TSendFailure& Failure, int TimeOutMs);
