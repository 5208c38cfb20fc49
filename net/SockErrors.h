#pragma once
// The socket engine's failures. Each carries what the engine knows besides its message, so that
// a caller chooses what to tell the user by kind, never by reading the text.

#include "platform/core/SysUtils.h"
#include "platform/sockets/TlsSession.h"

#include <cstdint>
#include <string>

enum class TSockFailure : std::uint8_t {
    sfOther,    // nothing below: an engine fault, a local resource
    sfTimedOut, // a wait outlasted TimeOut
    sfAborted,  // Abort or Cancel ended a wait
    sfLookup,   // the host name gave no address
    sfRefused,  // the server could not be reached or refused the connection
    sfClosed,   // the connection broke: reset, closed, not connected any more
    sfTls,      // TLS could not be set up; Verdict says why
    sfBusy      // another network operation is waiting: started inside its wait, this one was refused
};

// The wait a time-out or an abort ended.
enum class TSockWait : std::uint8_t { swNone, swLookup, swConnect, swReply, swSend, swHandshake };

class ESockError : public Exception {
public:
    explicit ESockError(std::string Msg, TSockFailure AKind = TSockFailure::sfOther)
        : Exception(std::move(Msg)), Kind(AKind) {}

    TSockFailure Kind;
    TSockWait Wait = TSockWait::swNone;
    // The Winsock error code that said it, or 0.
    int ErrorCode = 0;
    // With sfTls: the verdict, and OpenSSL's own words for it.
    TTlsVerdict Verdict = TTlsVerdict::tvNone;
    std::string Detail;
};

// An I/O operation ended by Abort, Cancel or a time-out (Kind sfTimedOut).
class EAbortError : public ESockError {
public:
    explicit EAbortError(std::string Msg, TSockFailure AKind = TSockFailure::sfAborted,
                         TSockWait AWait = TSockWait::swNone)
        : ESockError(std::move(Msg), AKind) {
        Wait = AWait;
    }
};

// The kind a Winsock error code stands for.
TSockFailure SockFailureOf(int Code);
