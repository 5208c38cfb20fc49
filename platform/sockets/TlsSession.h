#pragma once
// TLS on a connected non-blocking socket, client side, over OpenSSL: TLS 1.2 or later, the
// server's certificate verified against the system's trusted authorities (plus an optional
// extra CA file) and matched against the host name or IP address the user gave.

#include <cstddef>
#include <memory>
#include <string>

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
    long Receive(void* Data, std::size_t Length, bool Peek, TStep& Step);
    // Decrypted bytes waiting inside the session.
    bool Pending() const;
    // Tells the peer the session ends (once, without waiting).
    void Close();
    // Why the last step failed, in words a user can act on.
    const std::string& Error() const { return FError; }

private:
    TStep Failed(int Result);

    struct TState;
    std::unique_ptr<TState> F;
    std::string FHostName;
    std::string FPeerName; // what the server's own certificate is for
    std::string FError;
    bool FEstablished = false;
};
