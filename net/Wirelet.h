#pragma once
// The socket engine: TWirelet, the base component of TCP clients of any line protocol. Winsock
// in asynchronous message mode: notifications and host lookups reach the component's hidden
// message target, and every wait serves the application's pending messages, so handlers run
// inside a wait.
//
// Re-entrancy: one network operation waits at a time in the program. The waiting operations
// (Connect, ResolveHost, Accept, SendBuffer and all that sends through it, ReadLn, ReadLnBy,
// Transaction, SendStream, StartTLS) refuse to start while any component's wait is serving
// events: a handler run inside a wait that starts one gets ESockError of kind sfBusy at once,
// and nothing is sent or read. What does not wait (Abort, Cancel, Disconnect of the base,
// IsConnected, DataAvailable) may be called from inside a wait. All components live on the
// thread that created the application.

#include "net/SockErrors.h"
#include "platform/core/Classes.h"
#include "platform/core/Streams.h"
#include "platform/core/StringList.h"
#include "platform/core/SysUtils.h"
#include "platform/sockets/MessageTarget.h"
#include "platform/sockets/Winsock.h"

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

// A host lookup that did not give an address; LookupKind tells a time-out and an abort apart
// (ESockError::Kind says the same in the engine's general terms).
class EHostLookupError : public ESockError {
public:
    enum TLookupKind { lkFailed, lkTimedOut, lkCanceled };
    EHostLookupError(TLookupKind AKind, std::string Msg)
        : ESockError(std::move(Msg), AKind == lkTimedOut   ? TSockFailure::sfTimedOut
                                     : AKind == lkCanceled ? TSockFailure::sfAborted
                                                           : TSockFailure::sfLookup),
          LookupKind(AKind) {
        Wait = TSockWait::swLookup;
    }
    TLookupKind LookupKind;
};

// The handler sets Handled to ask for one more attempt.
using THandlerEvent = std::function<void(bool& Handled)>;

// Runs Attempt; when it fails, gives Handler (when assigned) one chance to put things right and
// runs Attempt once more. Raises E with Failure (a text, or a function giving it) when that does
// not help.
template <class E, class F, class M>
void AskOnceThenRetry(F&& Attempt, const THandlerEvent& Handler, M&& Failure) {
    if (Attempt())
        return;
    bool handled = false;
    if (Handler)
        Handler(handled);
    if (!handled || !Attempt()) {
        if constexpr (std::is_invocable_v<M&>)
            throw E(Failure());
        else
            throw E(Failure);
    }
}

using TOnStatus = std::function<void(TObject* Sender, const std::string& Status)>;
using TOnHostResolved = std::function<void(TObject* Sender)>;
using TOnSocketError =
    std::function<void(TObject* Sender, std::uint16_t ErrorCode, const std::string& ErrorText)>;

// Notification messages of the component's target.
constexpr UINT WM_SOCKETEVENT = WM_USER + 101;  // 1125
constexpr UINT WM_HOSTRESOLVED = WM_USER + 102; // 1126
// FD_READ | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE
constexpr long WireletSocketEvents = 0x3D;

// A window-message timer (despite its name, no thread): fires on the creating thread, every
// Interval ms while Enabled, Interval not 0 and OnTimer assigned.
class TThreadTimer : public TComponent {
public:
    explicit TThreadTimer(TComponent* AOwner = nullptr);
    ~TThreadTimer() override;

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value);
    std::uint32_t Interval() const { return FInterval; }
    void SetInterval(std::uint32_t Value);
    const TNotifyEvent& OnTimer() const { return FOnTimer; }
    void SetOnTimer(TNotifyEvent Value);

    virtual void FireTimer();

    HWND Window() const { return FWindow; }
    static HWND AllocateTimerWindow(TThreadTimer* Timer);
    static LRESULT TimerWindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam);

protected:
    // Kills the window timer and sets it again when it should run; "No Timer" when that fails.
    void UpdateTimer();

private:
    std::uint32_t FInterval = 1000;
    HWND FWindow = 0;
    TNotifyEvent FOnTimer;
    bool FEnabled = true;
};

class TWirelet : public TComponent {
public:
    static constexpr int BufferSize = 65536;
    static constexpr winsock::SOCKET NoSocket = winsock::INVALID_SOCKET;

    explicit TWirelet(TComponent* AOwner = nullptr);
    ~TWirelet() override;

    // Virtual operations, in this order.
    // Waits for an incoming connection and accepts it.
    virtual winsock::SOCKET Accept();
    // Resolves Host (or ProxyHost) and connects; returns once connected and OnConnect ran.
    virtual void Connect();
    // Closes the socket at once (sends nothing), raises OnDisconnect, leaves a fresh socket.
    virtual void Disconnect();
    // Writeln(Command), then ReadLn; the line read is reported at level 1 and returned. A
    // protocol keeps what it needs of the reply (SMTP: its code) by overriding it.
    virtual std::string Transaction(const std::string& Command);
    // Sets the abort flag, which ends the current wait.
    virtual void Abort();

    // Published properties.
    std::string Host;
    std::int32_t Port = 0;    // low 16 bits used
    std::int32_t TimeOut = 0; // ms; 0: no time-out
    std::int32_t ReportLevel = 1;

    // Published events.
    TNotifyEvent OnDisconnect;
    TNotifyEvent OnConnect;
    THandlerEvent OnInvalidHost;
    TOnHostResolved OnHostResolved;
    TOnStatus OnStatus;
    TNotifyEvent OnConnectionFailed;

    // Events assigned by a subclass or by code.
    TNotifyEvent OnPacketSent;
    THandlerEvent OnConnectionRequired;
    TNotifyEvent OnDataArrival;
    TNotifyEvent OnIncomingConnection;
    TOnSocketError OnSocketError;
    TNotifyEvent OnAborted;

    // Connection lifecycle.
    bool IsConnected() const { return FIsConnected; }
    void Cancel();
    // "Not Connected" (the base Exception) unless connected, after asking OnConnectionRequired once.
    void CheckConnection();
    // Fills RemoteAddress.sin_addr (0 when a name lookup failed and raised).
    void ResolveHost();
    // Closes the socket and, unless closing for good, replaces it.
    void RequestCloseSocket();

    // Line and stream I/O.
    // Sends Length bytes, or with Length 0 the bytes before the first NUL.
    void SendBuffer(const void* Data, std::uint16_t Length);
    void Write(const std::string& Text);
    void Writeln(const std::string& Text);
    // The next line with its line end; empty when the peer has closed.
    std::string ReadLn();
    // Exactly Count bytes; fewer only when the peer closed first. TimeOut and Abort end the wait
    // as they end ReadLn's.
    std::string ReadBytes(std::size_t Count);
    // The whole stream from position 0.
    void SendStream(TStream& Stream);
    void SendStream(TStream* Stream) { SendStream(*Stream); }
    bool DataAvailable();
    // Discards at most 65,536 waiting bytes.
    void ClearInput();
    // ReadLn that must end by DeadlineMs (a moment of NowMs, as ReplyDeadline gives) instead of
    // within TimeOut; TimeOut is left as it is. 0: as ReadLn.
    std::string ReadLnBy(std::int64_t DeadlineMs);
    // The moment a reply that starts now must be whole by, or 0 without TimeOut.
    std::int64_t ReplyDeadline() const;
    // The engine's clock for deadlines: milliseconds of a monotonic clock.
    static std::int64_t NowMs();

    // Small writes go out at once (no waiting for the acknowledgement of the previous one).
    void SetNoDelay(bool Value);
    // The IPv4 address of this end of the connection, network order; 0 when not connected.
    std::uint32_t LocalAddress() const;

    // TLS on the connection (at once for implicit TLS, or after the peer agreed to start it):
    // verified against the system's authorities plus CAFile, for ServerName. The handshake is a
    // wait like the others: TimeOut and Abort end it. A failed one closes the connection and
    // raises ESockError saying why.
    void StartTLS(const std::string& ServerName, const std::string& CAFile);
    bool TlsActive() const;

    // Status reports and errors.
    void ReportStatus(std::uint8_t Level, const std::string& Text);
    // Raises OnSocketError then ESockError for a last error above 10000 other than IgnoredCode.
    void CheckSocketError(std::uint16_t IgnoredCode, std::string& Text);
    void CheckSocketError(std::uint16_t IgnoredCode);
    void LookUpErrorMessage(std::uint16_t Code, std::string& Text);
    // "<code>:<text>" or "Unknown Error No. <code>".
    static std::string ErrorMessage(std::uint16_t Code);

    // Time-outs.
    void TimerOn();
    void TimerOff();
    void TimerTriggered(TObject* Sender);

    // Notifications.
    void HandleSocketMessage(UINT Message, WPARAM WParam, LPARAM LParam);
    static HWND AllocateNotifyWindow(TComponent* Component);
    static LRESULT SocketWindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam);

    // Marks the component as being destroyed: no OnStatus or OnDisconnect from then on.
    // Subclass destructors call it first; the base destructor calls it too.
    void BeforeDestruction() { FDestroyingSelf = true; }
    bool IsDestroying() const { return FDestroyingSelf || Destroying(); }

    // Fields.
    TStringList* WinsockInfo = nullptr; // the six information lines of the start-up, if this one did it
    std::int32_t StreamBytesSent = 0;
    std::int32_t LastErrorCode = 0;
    std::string StatusText;
    std::string ProxyHost;
    std::int32_t ProxyPort = 0;
    TThreadTimer* Timer = nullptr;
    std::int32_t StreamSize = 0;
    winsock::WSADATA WinsockData{};
    winsock::sockaddr_in RemoteAddress{};
    std::vector<std::uint32_t> HostAddresses; // what the last name lookup gave, network order
    winsock::SOCKET Socket = NoSocket;
    HWND NotifyWindow = 0;

    bool AbortFlag() const { return FAbortFlag; }
    bool TimedOut() const { return FTimedOut; }
    bool WaitDone() const { return FWaitDone; }
    bool EventOk() const { return FEventOk; }

    // Process-wide count of components that started Winsock.
    static std::int32_t WinsockUsers;
    // Without TimeOut, a send gives up after the peer has taken no byte for this long (ms).
    static std::int32_t SendStallLimit;

    // Whether some component's wait is serving events now (a network operation would be refused).
    static bool InsideWait() { return FWaitDepth > 0; }

protected:
    void InitializeWinsock();
    // For a stream that SendStream reads and that waits on its own source: serves pending events
    // once, as the engine's waits do; raises EAbortError after Abort, or of kind time-out when the
    // send has made no progress for TimeOut.
    void ServeEventsInSend();

    char Buffer[BufferSize + 1] = {};
    bool FAbortFlag = false;
    bool FClosingForGood = false;
    bool FEventOk = false;
    bool FTimedOut = false;
    bool FWaitDone = false;
    bool FIsConnected = false;

private:
    // Marks the program as inside a wait while it serves events.
    class TWaitMark;
    // Fails with kind sfBusy when called inside a wait (the rule at the top of this file).
    void RefuseInsideWait();
    // Arms the time-out timer for Ms (0: none).
    void TimerOnFor(std::int64_t Ms);
    // The line reading of ReadLn and ReadLnBy, with the timer armed.
    std::string ReadLine();
    // Waits for the next event (a notification, the lookup, the time-out timer) and serves it.
    static void WaitPass();
    // Serves pending events without waiting, inside the wait mark.
    static void ServePending();
    // Waits until the socket may take data again; gives up by stall limit or TimeOut.
    void WaitForSendRoom(std::int64_t LastProgressMs);
    // Clears the abort flag, raises OnAborted, then EAbortError: of kind time-out when the
    // time-out set the flag.
    [[noreturn]] void RaiseAborted(const char* Message, TSockWait Wait = TSockWait::swNone);

    static int FWaitDepth;
    // SendStream: the moment the send last moved data on (read from the stream or taken by the peer).
    std::int64_t FSendProgressMs = 0;
    bool FDestroyingSelf = false;
    bool FStartedWinsock = false;
    winsock::HANDLE FLookupTask = 0;
};

// The N-th field (from 1) of Text cut at every Delimiter; empty beyond the last field.
std::string NthField(const std::string& Text, char Delimiter, int N);
