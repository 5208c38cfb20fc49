#pragma once
// TLS on a connected non-blocking socket, client side, over OpenSSL: TLS 1.2 or later, the
// server's certificate verified against the system's trusted authorities (plus an optional
// extra CA file) and matched against the host name or IP address the user gave. OpenSSL works
// on memory buffers; the session itself moves the bytes between them and the socket, with the
// socket calls that never raise SIGPIPE and never block.

#include <cstddef>
#include <memory>
#include <string>

// Why a TLS session could not be set up, as a user can act on it.
enum class TTlsVerdict {
    tvNone,            // no failure
    tvUntrusted,       // the certificate chain does not lead to a trusted authority
    tvNameMismatch,    // the certificate is for another name
    tvExpired,         // the certificate is out of its validity period
    tvProtocolVersion, // no TLS version that both sides accept (the server is older than TLS 1.2)
    tvNotTls,          // what came back was no TLS at all (a plain-text port, injected lines)
    tvHandshake,       // any other failure of the handshake
    tvUnavailable      // TLS could not be prepared here (library, CA file)
};

class TTlsSession {
public:
    enum TStep { tsDone, tsWantRead, tsWantWrite, tsFailed, tsClosed };

    // Prepares the session; Error() is set (and Handshake fails) when that cannot be done.
    TTlsSession(int Fd, const std::string& HostName, const std::string& CAFile);
    ~TTlsSession();
    TTlsSession(const TTlsSession&) = delete;
    TTlsSession& operator=(const TTlsSession&) = delete;

    // One non-blocking step of the handshake.
    TStep Handshake();
    bool Established() const { return FEstablished; }
    // Bytes moved (> 0), or 0 with the step that stopped it.
    long Send(const void* Data, std::size_t Length, TStep& Step);
    // Up to Length bytes of every record that has come (one record's when peeking).
    long Receive(void* Data, std::size_t Length, bool Peek, TStep& Step);
    // Decrypted bytes waiting inside the session (a whole record received counts), or a failure
    // kept for the next read.
    bool Pending();
    // Encrypted bytes the socket has not taken yet; FlushOutput sends what it can.
    bool HasOutput() const { return FOutput.size() > FOutputSent; }
    void FlushOutput();
    // Tells the peer the session ends (once, without waiting).
    void Close();
    // Why the last step failed, in words a user can act on.
    const std::string& Error() const { return FError; }
    // The kind of that failure, and OpenSSL's own words for it (empty when it had none).
    TTlsVerdict Verdict() const { return FVerdict; }
    const std::string& Detail() const { return FDetail; }

private:
    TStep Failed(int Result);
    // Moves what the socket has into OpenSSL's input; true when bytes came.
    bool FillInput();
    // What OpenSSL wrote, to the socket; true when all of it went.
    bool SendOutput();

    struct TState;
    std::unique_ptr<TState> F;
    std::string FHostName;
    std::string FPeerName; // what the server's own certificate is for
    std::string FError;
    TTlsVerdict FVerdict = TTlsVerdict::tvNone;
    std::string FDetail;
    int FReason = 0; // OpenSSL's reason code of the last failed step
    bool FEstablished = false;
    int FFd;
    std::string FOutput; // encrypted bytes for the socket, sent from FOutputSent on
    std::size_t FOutputSent = 0;
    int FSocketError = 0; // errno of a failed socket call
    bool FEndOfInput = false;
    // A failure met after some bytes were already read: told by the next Receive.
    TStep FFailedLater = tsDone;
};
