/*
 * Gives line and stream I/O that looks blocking on top of sockets that never block. Socket events
 * and lookup answers arrive as messages at a hidden window, and its procedure turns them into
 * flags and handler calls; an operation tries its socket call and, when told it would block, pumps
 * messages until a flag changes or the call succeeds. A time-out goes through Abort, so the abort
 * flag ends the wait and the time-out flag decides which failure is reported. Buffer, the timer
 * and these flags belong to one operation at a time, hence the refusal of operations started from
 * handlers inside a wait. Closing a socket normally opens a fresh one, so the component can
 * connect again.
 */
#include "net/Wirelet.h"

#include "platform/core/Runtime.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <vector>

namespace ws = winsock;

namespace {

const char* const WireletWindowClass = "WireletWindowClass";
const char* const TmrWindowClass = "TmrWindowClass";

// Winsock keeps the major version in the low byte: 0x0201 gives "1.2", not "2.1".
std::string VersionText(std::uint16_t Version) {
    return std::to_string(Version & 0xFF) + "." + std::to_string((Version >> 8) & 0xFF);
}

// Stops at the first zero byte or at Capacity, so a field filled to its last byte is not read
// beyond its end.
std::string CText(const char* Text, std::size_t Capacity) {
    return std::string(Text, strnlen(Text, Capacity));
}

// Disarms the time-out however the operation ends.
class TTimerGuard {
public:
    // Keeps a reference, so the guard must not outlive the component. It is created after the
    // timer is armed: if arming throws, there is nothing to undo.
    explicit TTimerGuard(TWirelet& Owner) : FOwner(Owner) {}
    ~TTimerGuard() {
        try {
            FOwner.TimerOff();
        } catch (...) {
            // A destructor may run while a failure unwinds: the operation's own failure is the one to report.
        }
    }

private:
    TWirelet& FOwner;
};

// Registers the class on first use, then creates the window. The owner goes into slot 0 only after
// creation, which is why both window procedures first check for an empty slot. Returns 0 when
// either step fails; the caller has to check.
HWND AllocateTarget(const char* ClassName, WNDPROC Procedure, std::intptr_t Owner) {
    if (!IsTargetClassRegistered(ClassName) && !RegisterTargetClass(ClassName, Procedure))
        return 0;
    HWND window = CreateMessageTarget(ClassName, 1);
    if (window && Owner)
        SetTargetSlot(window, 0, Owner);
    return window;
}

} // namespace

// Codes without a case of their own, 0 among them, give sfOther. A time-out reported by Winsock
// itself gets the same kind as one from the component's timer, so callers need not tell them
// apart.
TSockFailure SockFailureOf(int Code) {
    switch (Code) {
    case ws::WSAETIMEDOUT:
        return TSockFailure::sfTimedOut;
    case ws::WSAECONNREFUSED:
    case ws::WSAENETDOWN:
    case ws::WSAENETUNREACH:
    case ws::WSAEHOSTDOWN:
    case ws::WSAEHOSTUNREACH:
        return TSockFailure::sfRefused;
    case ws::WSAENETRESET:
    case ws::WSAECONNABORTED:
    case ws::WSAECONNRESET:
    case ws::WSAENOTCONN:
    case ws::WSAESHUTDOWN:
        return TSockFailure::sfClosed;
    case ws::WSAHOST_NOT_FOUND:
    case ws::WSATRY_AGAIN:
    case ws::WSANO_RECOVERY:
    case ws::WSANO_DATA:
        return TSockFailure::sfLookup;
    default:
        return TSockFailure::sfOther;
    }
}

// Components that currently hold Winsock started: going from 0 to 1 calls WSAStartup, going back
// to 0 calls WSACleanup. FStartedWinsock records each component's share, so that it is given back
// once.
std::int32_t TWirelet::WinsockUsers = 0;
// In milliseconds. It takes effect when TimeOut is not positive, so that a send to a peer that
// stopped reading still ends.
std::int32_t TWirelet::SendStallLimit = 60000;
// Shared by all components, not kept per object: a handler running inside one component's wait is
// refused operations on another one as well.
int TWirelet::FWaitDepth = 0;

// Counts a wait for as long as it lives, also when a handler's exception leaves the wait. A copy
// would count down twice for one count up, so copying is ruled out.
class TWirelet::TWaitMark {
public:
    TWaitMark() { ++FWaitDepth; }
    ~TWaitMark() { --FWaitDepth; }
    TWaitMark(const TWaitMark&) = delete;
    TWaitMark& operator=(const TWaitMark&) = delete;
};

// From the steady clock, so setting the system time neither shortens nor stretches a wait. The
// value has no meaning as a date; use it for differences and for deadlines such as ReadLnBy's.
std::int64_t TWirelet::NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// ---------------------------------------------------------------------------------------------
// TThreadTimer

TThreadTimer::TThreadTimer(TComponent* AOwner) : TComponent(AOwner) {
    // The fields are set directly because the setters would call UpdateTimer before the window
    // exists. The new timer counts as enabled at 1000 ms but does not run until it gets a handler.
    FEnabled = true;
    FInterval = 1000;
    FWindow = AllocateTimerWindow(this);
}

TThreadTimer::~TThreadTimer() {
    FEnabled = false;
    KillTimer(FWindow, 1);
    DestroyMessageTarget(FWindow);
}

// Enabling a timer that is already enabled changes nothing, so it does not restart the countdown;
// switch it off first for that.
void TThreadTimer::SetEnabled(bool Value) {
    if (Value == FEnabled)
        return;
    FEnabled = Value;
    UpdateTimer();
}

void TThreadTimer::SetInterval(std::uint32_t Value) {
    if (Value == FInterval)
        return;
    FInterval = Value;
    UpdateTimer();
}

void TThreadTimer::SetOnTimer(TNotifyEvent Value) {
    FOnTimer = std::move(Value);
    UpdateTimer();
}

// Stops the old timer first, so that each change starts a full new interval. It runs only with a
// nonzero interval, the enabled flag and a handler together; an interval of 0 therefore means no
// timer, which is how a TimeOut of 0 comes to mean no limit.
void TThreadTimer::UpdateTimer() {
    KillTimer(FWindow, 1);
    if (FInterval != 0 && FEnabled && FOnTimer) {
        if (SetTimer(FWindow, 1, FInterval) == 0)
            throw Exception("No Timer");
    }
}

void TThreadTimer::FireTimer() {
    if (FOnTimer) {
        TNotifyEvent handler = FOnTimer; // the handler may replace itself
        handler(this);
    }
}

HWND TThreadTimer::AllocateTimerWindow(TThreadTimer* Timer) {
    return AllocateTarget(TmrWindowClass, &TimerWindowProc, reinterpret_cast<std::intptr_t>(Timer));
}

// A handler's exception is given to the application here, since it must not unwind through the
// system's message dispatch.
LRESULT TThreadTimer::TimerWindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
    auto* timer = reinterpret_cast<TThreadTimer*>(GetTargetSlot(Window, 0));
    if (!timer)
        return DefWindowProc(Window, Message, WParam, LParam);
    if (Message == WM_ACTIVATEAPP)
        return 0;
    if (Message == WM_TIMER) {
        try {
            timer->FireTimer();
        } catch (...) {
            Application->HandleException();
        }
        return 0;
    }
    return DefWindowProc(Window, Message, WParam, LParam);
}

// ---------------------------------------------------------------------------------------------
// TWirelet: construction, start-up, notifications

TWirelet::TWirelet(TComponent* AOwner) : TComponent(AOwner) {
    ReportLevel = 0; // nothing is reported before the level is set
    ReportStatus(8, "Create");
    // Needed before InitializeWinsock, which directs the socket's events to this window.
    NotifyWindow = AllocateNotifyWindow(this);
    ProxyHost.clear();
    Timer = new TThreadTimer(this);
    // Switched off before the handler is set: SetOnTimer would otherwise start the timer at once
    // with its default interval.
    Timer->SetEnabled(false);
    Timer->SetOnTimer([this](TObject* Sender) { TimerTriggered(Sender); });
    TimeOut = 0;
    ReportLevel = 1;
    WinsockInfo = new TStringList();
    FAbortFlag = false;
    FClosingForGood = false;
    FIsConnected = false;
    try {
        InitializeWinsock();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so what was made so
        // far is released here. InitializeWinsock has already undone its own part.
        delete WinsockInfo;
        delete Timer;
        DestroyMessageTarget(NotifyWindow);
        throw;
    }
}

TWirelet::~TWirelet() {
    BeforeDestruction();
    ReportStatus(8, "Destroy");
    try {
        Abort();
    } catch (...) {
        // A subclass's Abort may fail; the component goes away regardless and has no one to tell.
    }
    FAbortFlag = true;
    // A lookup still under way is withdrawn while the window it reports to exists.
    if (FLookupTask) {
        ws::WSACancelAsyncRequest(FLookupTask);
        FLookupTask = 0;
    }
    delete WinsockInfo;
    WinsockInfo = nullptr;
    delete Timer;
    Timer = nullptr;
    // The window goes before the socket is closed, so no late socket message can reach a
    // half-destroyed object.
    DestroyMessageTarget(NotifyWindow);
    NotifyWindow = 0;
    // Must be set before RequestCloseSocket, which would otherwise open a replacement socket that
    // nobody closes.
    FClosingForGood = true;
    try {
        RequestCloseSocket();
    } catch (...) {
        // Closing for good: a failing close or OnDisconnect handler must not keep Winsock started.
    }
    if (FStartedWinsock) {
        FStartedWinsock = false;
        if (--WinsockUsers == 0)
            ws::WSACleanup();
    }
}

// Takes a share of Winsock, then opens the first socket and has its events sent to NotifyWindow.
// The share is counted before anything can fail, so the catch block can give it back without
// asking how far things got.
void TWirelet::InitializeWinsock() {
    ReportStatus(8, "Initializing Winsock");
    ++WinsockUsers;
    FStartedWinsock = true;
    try {
        // The details are read by the component that starts Winsock; one created while another
        // holds it started keeps an empty WinsockInfo. 0x0101 asks for version 1.1.
        if (WinsockUsers == 1) {
            ws::WSAStartup(0x0101, &WinsockData);
            WinsockInfo->Add("Version= " + VersionText(WinsockData.wVersion));
            WinsockInfo->Add("High Version= " + VersionText(WinsockData.wHighVersion));
            WinsockInfo->Add("Description= " +
                             CText(WinsockData.szDescription, sizeof WinsockData.szDescription));
            WinsockInfo->Add("System= " +
                             CText(WinsockData.szSystemStatus, sizeof WinsockData.szSystemStatus));
            WinsockInfo->Add("Max Sockets= " + std::to_string(WinsockData.iMaxSockets));
            WinsockInfo->Add("Max Udp pack size= " + std::to_string(WinsockData.iMaxUdpDg));
        }
        Socket = ws::socket(ws::AF_INET, ws::SOCK_STREAM, ws::IPPROTO_TCP);
        if (Socket != NoSocket) {
            // An abortive close for the first socket: unsent data is dropped on close.
            const ws::linger lingerRecord{1, 0};
            ws::setsockopt(Socket, ws::SOL_SOCKET, ws::SO_LINGER,
                           reinterpret_cast<const char*>(&lingerRecord), sizeof lingerRecord);
        }
        if (Socket == NoSocket) {
            CheckSocketError(ws::WSAEWOULDBLOCK);
            throw ESockError("no socket");
        }
        // WSAAsyncSelect also makes the socket non-blocking. That is why WSAEWOULDBLOCK is passed
        // as the ignored code in so many places below: it means "not yet", not a failure.
        if (!NotifyWindow ||
            ws::WSAAsyncSelect(Socket, NotifyWindow, WM_SOCKETEVENT, WireletSocketEvents) == ws::SOCKET_ERROR)
            throw ESockError("no notifications");
    } catch (...) {
        if (Socket != NoSocket) {
            ws::closesocket(Socket);
            Socket = NoSocket;
        }
        FStartedWinsock = false;
        if (--WinsockUsers == 0)
            ws::WSACleanup();
        // Replaces whatever was thrown above, the detailed failure from CheckSocketError included,
        // so callers see this one message.
        throw ESockError("Initializaton of windows sockets failed");
    }
}

// The slot receives the pointer as a TComponent, and SocketWindowProc must read it back as that
// same type before its dynamic_cast. Storing a TWirelet pointer instead would break the round trip
// if the two addresses differ.
HWND TWirelet::AllocateNotifyWindow(TComponent* Component) {
    return AllocateTarget(WireletWindowClass, &SocketWindowProc, reinterpret_cast<std::intptr_t>(Component));
}

// Messages from WM_SOCKETEVENT upwards are taken as the component's own and answered with 0, even
// those it has no use for; lower ones get the default handling.
LRESULT TWirelet::SocketWindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
    auto* component = reinterpret_cast<TComponent*>(GetTargetSlot(Window, 0));
    if (component && Message >= WM_SOCKETEVENT) {
        if (auto* wirelet = dynamic_cast<TWirelet*>(component))
            wirelet->HandleSocketMessage(Message, WParam, LParam);
        return 0;
    }
    return DefWindowProc(Window, Message, WParam, LParam);
}

void TWirelet::HandleSocketMessage(UINT Message, WPARAM WParam, LPARAM LParam) {
    try {
        // The result of the latest message, whatever its kind. A refused connection arrives as
        // FD_CONNECT with an error: FIsConnected stays false, this turns false, and Connect's loop
        // ends on it.
        FEventOk = ws::WSAGETSELECTERROR(LParam) == 0;
        if (Message == WM_SOCKETEVENT) {
            switch (ws::WSAGETSELECTEVENT(LParam)) {
            case ws::FD_READ:
                if (OnDataArrival)
                    OnDataArrival(this);
                break;
            case ws::FD_ACCEPT:
                FIsConnected = true;
                if (OnIncomingConnection)
                    OnIncomingConnection(this);
                break;
            case ws::FD_CONNECT:
                if (FEventOk) {
                    FIsConnected = true;
                    if (OnConnect)
                        OnConnect(this);
                }
                break;
            case ws::FD_CLOSE:
                // With data still waiting the close is left for a receive or Disconnect to find.
                if (!DataAvailable())
                    RequestCloseSocket();
                break;
            default:
                break;
            }
        } else if (Message == WM_HOSTRESOLVED) {
            // Addresses are taken only when the answer carries the id of the lookup in progress.
            // FWaitDone then ends ResolveHost's loop, with FEventOk telling whether the lookup
            // succeeded.
            if (WParam == FLookupTask)
                ws::TakeLookupAddresses(FLookupTask, HostAddresses);
            FLookupTask = 0;
            FWaitDone = true;
        }
    } catch (...) {
        // A notification's handler has no caller to fail to: Winsock's window procedure drops it.
    }
}

// ---------------------------------------------------------------------------------------------
// Status reports, errors, time-outs

void TWirelet::ReportStatus(std::uint8_t Level, const std::string& Text) {
    // A higher level is more detail. At the constructor's ReportLevel of 1, a reply from
    // Transaction (level 1) is reported and "Connecting" (level 8) is not.
    if (Level > ReportLevel)
        return;
    try {
        StatusText = Text;
        if (!IsDestroying() && OnStatus) {
            // The handler gets a copy: an operation it calls may report in turn and change
            // StatusText under it.
            const std::string status = StatusText;
            OnStatus(this, status);
        }
    } catch (...) {
        // A status report is information only: its handler's failure never stops the operation.
    }
}

// Turns Winsock's last error into an exception, after telling OnSocketError. It returns quietly
// for the ignored code and for codes up to WSABASEERR (10000), so a caller that cannot go on must
// throw a failure of its own afterwards. Example: with WSAEWOULDBLOCK ignored, 10054 (connection
// reset) throws with Kind sfClosed and ErrorCode 10054.
void TWirelet::CheckSocketError(std::uint16_t IgnoredCode, std::string& Text) {
    // Read before anything else, since a handler or a further socket call could replace the last
    // error.
    const int code = ws::WSAGetLastError();
    LastErrorCode = code;
    Text.clear();
    if (code != IgnoredCode && code > ws::WSABASEERR) {
        std::string message;
        LookUpErrorMessage(static_cast<std::uint16_t>(code), message);
        if (OnSocketError)
            OnSocketError(this, static_cast<std::uint16_t>(code), message);
        ESockError failure(message, SockFailureOf(code));
        failure.ErrorCode = code;
        throw failure;
    }
}

void TWirelet::CheckSocketError(std::uint16_t IgnoredCode) {
    std::string ignored;
    CheckSocketError(IgnoredCode, ignored);
}

// A known code gives "10054:" followed by the table's text; 0 and codes missing from the table
// give "Unknown Error No. " and the number.
std::string TWirelet::ErrorMessage(std::uint16_t Code) {
    if (Code != 0) {
        if (const ws::TWinsockError* entry = ws::FindWinsockError(Code))
            return std::to_string(Code) + ":" + entry->Text;
    }
    return "Unknown Error No. " + std::to_string(Code);
}

void TWirelet::LookUpErrorMessage(std::uint16_t Code, std::string& Text) {
    ReportStatus(8, "Looking Up Error Message" + Text);
    Text = ErrorMessage(Code);
}

// Arms the timer with TimeOut: 0 means no limit, a negative value is refused with ERangeError.
void TWirelet::TimerOn() {
    if (TimeOut < 0) {
        ReportStatus(8, "Timer On");
        throw ERangeError();
    }
    TimerOnFor(TimeOut);
}

// Clears the mark of an earlier time-out, which would otherwise end the new wait at once. The
// interval is set before enabling, so a timer that was off starts once, with the right length; the
// clamp keeps a long wait from wrapping round in 32 bits to a short one.
void TWirelet::TimerOnFor(std::int64_t Ms) {
    ReportStatus(8, "Timer On");
    FTimedOut = false;
    Timer->SetInterval(static_cast<std::uint32_t>(std::clamp<std::int64_t>(Ms, 0, UINT32_MAX)));
    Timer->SetEnabled(true);
}

void TWirelet::TimerOff() {
    ReportStatus(8, "Timer Off");
    if (Timer)
        Timer->SetEnabled(false);
}

// Runs as a message inside the wait it ends. The timer would repeat, so it is switched off first.
// FTimedOut is set along with the abort, which is how RaiseAborted knows a time-out from a user's
// abort.
void TWirelet::TimerTriggered(TObject* /*Sender*/) {
    ReportStatus(8, "Timer Triggered");
    TimerOff();
    FTimedOut = true;
    FWaitDone = true;
    Abort();
}

// One step of a wait: sleeps until messages come and handles them, so handlers, the timer and
// Abort do their work in here. Callers loop and test their flags after each pass, because a pass
// may end for an unrelated message.
void TWirelet::WaitPass() {
    TWaitMark mark;
    WaitForMessages();
}

// Handles what is already queued without waiting for more. The mark is needed here too, since
// handlers run in the middle of an operation.
void TWirelet::ServePending() {
    TWaitMark mark;
    ProcessMessages();
}

// An operation started from a handler would overwrite the Buffer, timer and flags of the one still
// waiting below it on the stack. Called first thing, before any of these is touched.
void TWirelet::RefuseInsideWait() {
    if (FWaitDepth > 0)
        throw ESockError("Another network operation is in progress; this one was not started",
                         TSockFailure::sfBusy);
}

// For a send that runs without the timer: the time-out is measured from FSendProgressMs, which the
// sending code must keep current. With a TimeOut of 30000, a call 30000 ms after the last progress
// aborts and raises the time-out.
void TWirelet::ServeEventsInSend() {
    ServePending();
    if (!FAbortFlag && TimeOut > 0 && NowMs() - FSendProgressMs >= TimeOut) {
        FTimedOut = true;
        Abort();
    }
    if (FAbortFlag)
        RaiseAborted("Socket send aborted", TSockWait::swSend);
}

[[noreturn]] void TWirelet::RaiseAborted(const char* Message, TSockWait Wait) {
    // Decided before OnAborted runs, as the handler may change the flags. The abort flag is
    // cleared before the handler and the throw, so the abort is used up and does not end the next
    // operation.
    const TSockFailure kind = FTimedOut ? TSockFailure::sfTimedOut : TSockFailure::sfAborted;
    FAbortFlag = false;
    if (OnAborted)
        OnAborted(this);
    throw EAbortError(Message, kind, Wait);
}

// ---------------------------------------------------------------------------------------------
// Connection lifecycle

void TWirelet::ResolveHost() {
    ReportStatus(8, "Resolve Host");
    RefuseInsideWait();
    // With a proxy set, its name is the one resolved; the server's own is not looked up here.
    const std::string& name = ProxyHost.empty() ? Host : ProxyHost;
    // A longer name is cut off. The terminator lands at Buffer[length], so Buffer needs BufferSize
    // + 1 bytes.
    const std::size_t length = std::min<std::size_t>(name.size(), BufferSize);
    std::memcpy(Buffer, name.data(), length);
    Buffer[length] = '\0';

    const ws::u_long address = ws::inet_addr(Buffer);
    RemoteAddress.sin_addr.s_addr = address;
    if (address != ws::INADDR_NONE)
        return;

    RemoteAddress.sin_addr.s_addr = 0;
    TimerOn();
    {
        TTimerGuard guard(*this);
        // Cleared before the lookup starts, since a leftover from an earlier wait would end the
        // loop before the answer came.
        FWaitDone = false;
        HostAddresses.clear();
        FLookupTask = ws::AsyncLookupHost(NotifyWindow, WM_HOSTRESOLVED, Buffer);
        if (!FLookupTask) {
            FEventOk = false; // the lookup could not start: nothing will report back
            FWaitDone = true;
        }
        while (!FWaitDone && !FTimedOut && !FAbortFlag)
            WaitPass();
    }
    if (FLookupTask) {
        // Unfinished: withdraw it, so a late answer never ends a later wait.
        ws::WSACancelAsyncRequest(FLookupTask);
        FLookupTask = 0;
    }
    // Tested before the abort flag: a time-out sets both, and would otherwise be reported as a
    // cancellation. Connect keeps the same order below.
    if (FTimedOut)
        throw EHostLookupError(EHostLookupError::lkTimedOut, "Host Lookup Timed Out");
    if (FAbortFlag)
        throw EHostLookupError(EHostLookupError::lkCanceled, "Host Lookup Canceled");
    if (!FEventOk)
        throw EHostLookupError(EHostLookupError::lkFailed, "Host Lookup Failed");

    if (HostAddresses.empty())
        throw EHostLookupError(EHostLookupError::lkFailed, "Host Lookup Failed");
    // The first address is the one used; the others stay in HostAddresses.
    RemoteAddress.sin_addr.s_addr = HostAddresses.front();
    if (OnHostResolved)
        OnHostResolved(this);
}

void TWirelet::Connect() {
    ReportStatus(8, "Connecting");
    RefuseInsideWait();
    FAbortFlag = false;
    if (FIsConnected)
        throw ESockError("Already connected");

    AskOnceThenRetry<ESockError>(
        [this] {
            try {
                ResolveHost();
            } catch (const EHostLookupError& e) {
                // A failed lookup becomes address 0, the sign that the host is invalid. A time-out
                // or a cancellation goes straight to the caller, as another host name would not
                // answer it.
                if (e.LookupKind != EHostLookupError::lkFailed)
                    throw;
                RemoteAddress.sin_addr.s_addr = 0;
            }
            return RemoteAddress.sin_addr.s_addr != 0;
        },
        OnInvalidHost, [] { return ESockError("Null Remote Address", TSockFailure::sfLookup); });

    RemoteAddress.sin_family = ws::AF_INET;
    // The port goes with the name that was resolved: ProxyPort with ProxyHost, else Port. The low
    // 16 bits count, so 65616 would become 80.
    const std::int32_t port = ProxyHost.empty() ? Port : ProxyPort;
    RemoteAddress.sin_port = ws::htons(static_cast<ws::u_short>(port & 0xFFFF));
    std::memset(RemoteAddress.sin_zero, 0, sizeof RemoteAddress.sin_zero);

    FWaitDone = false;
    // An earlier event may have left this false, which would end the loop below before the server
    // had answered.
    FEventOk = true;
    // A non-blocking connect normally reports WSAEWOULDBLOCK and its outcome follows as
    // FD_CONNECT. Other errors throw here, before the timer is armed.
    if (ws::connect(Socket, reinterpret_cast<const ws::sockaddr*>(&RemoteAddress), sizeof RemoteAddress) ==
        ws::SOCKET_ERROR)
        CheckSocketError(ws::WSAEWOULDBLOCK);

    TimerOn();
    {
        TTimerGuard guard(*this);
        while (!FIsConnected && !FTimedOut && !FAbortFlag && FEventOk)
            WaitPass();
    }
    if (!FTimedOut && !FAbortFlag && FEventOk)
        return;

    if (OnConnectionFailed)
        OnConnectionFailed(this);
    // The case left when neither flag is set: FD_CONNECT brought an error.
    ESockError failure("Connection Failed", TSockFailure::sfRefused);
    if (FTimedOut)
        failure = ESockError("Connection Timed out", TSockFailure::sfTimedOut);
    else if (FAbortFlag)
        failure = ESockError("Connection Canceled", TSockFailure::sfAborted);
    failure.Wait = TSockWait::swConnect;
    throw failure;
}

void TWirelet::Disconnect() {
    ReportStatus(8, "Disconnecting");
    RequestCloseSocket();
}

// Closes the socket, tells OnDisconnect and opens a replacement with the same event routing,
// unless the component is going away. Both Disconnect and the peer's FD_CLOSE come through here.
// With no socket it just clears FIsConnected.
void TWirelet::RequestCloseSocket() {
    ReportStatus(4, "Request Close Socket");
    FIsConnected = false;
    if (Socket == NoSocket)
        return;
    if (ws::closesocket(Socket) != 0) {
        // WSAEWOULDBLOCK returns normally and leaves Socket as it was, still unclosed; other
        // errors throw.
        CheckSocketError(ws::WSAEWOULDBLOCK);
        return;
    }
    Socket = NoSocket;
    // The replacement is opened even when the handler fails, so the component stays usable.
    std::exception_ptr failure;
    try {
        if (OnDisconnect && !IsDestroying())
            OnDisconnect(this);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!FClosingForGood) {
        Socket = ws::socket(ws::AF_INET, ws::SOCK_STREAM, 0);
        if (Socket != NoSocket)
            ws::WSAAsyncSelect(Socket, NotifyWindow, WM_SOCKETEVENT, WireletSocketEvents);
        else if (!failure) {
            // Reached only if OnDisconnect did not fail: its exception came first and is the one
            // rethrown below.
            CheckSocketError(ws::WSAEWOULDBLOCK);
            throw ESockError("No replacement socket");
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

void TWirelet::CheckConnection() {
    ReportStatus(8, "Checking Connection");
    AskOnceThenRetry<Exception>([this] { return FIsConnected; }, OnConnectionRequired, "Not Connected");
}

void TWirelet::Cancel() {
    ReportStatus(8, "Canceling");
    // Only sets the flag. The operation under way sees it after its current pass or piece and
    // raises the failure itself, so this may be called from a handler.
    FAbortFlag = true;
}

void TWirelet::Abort() {
    ReportStatus(8, "Abort");
    Cancel();
}

ws::SOCKET TWirelet::Accept() {
    ReportStatus(4, "Accepting");
    RefuseInsideWait();
    while (!FWaitDone && !FAbortFlag)
        WaitPass();
    if (FAbortFlag)
        throw ESockError("Accepting Canceled");
    if (!FEventOk)
        throw ESockError("Error creating Data Connection");
    ws::sockaddr_in address{};
    int length = sizeof address;
    const ws::SOCKET accepted = ws::accept(Socket, reinterpret_cast<ws::sockaddr*>(&address), &length);
    // The accepted socket reports to the same window, so its events reach this component's flags
    // and handlers too. The caller receives the socket and has to close it.
    if (accepted != NoSocket)
        ws::WSAAsyncSelect(accepted, NotifyWindow, WM_SOCKETEVENT, WireletSocketEvents);
    RemoteAddress = address;
    return accepted;
}

// ---------------------------------------------------------------------------------------------
// Line and stream I/O

void TWirelet::WaitForSendRoom(std::int64_t LastProgressMs) {
    // The deadline is judged before and after the wait: room that came without waking the wait
    // (the kernel's buffers growing while the peer reads nothing) is no progress of the send.
    const auto judge = [&] {
        // Two limits, two ways out: a passed TimeOut sets the flags and leaves raising to the
        // caller, while the stall limit, used when no TimeOut is set, throws here.
        const std::int64_t idle = NowMs() - LastProgressMs;
        if (TimeOut > 0) {
            if (idle >= TimeOut) {
                FTimedOut = true;
                Abort();
                return false;
            }
        } else if (idle >= SendStallLimit) {
            ESockError failure("Socket send stalled: the peer takes no data", TSockFailure::sfTimedOut);
            failure.Wait = TSockWait::swSend;
            throw failure;
        }
        return true;
    };
    if (!judge())
        return;
    // Room for data wakes the wait, as does the time-out timer; the stall limit is its own deadline.
    const std::int64_t limit = TimeOut > 0 ? TimeOut : SendStallLimit;
    {
        TWaitMark mark;
        // Waits for what is left of the limit: with a TimeOut of 30000 and 12000 ms since the last
        // progress, at most 18000. The clock runs on after the check above, so the difference may
        // fall below 0 and is held there.
        WaitForMessages(static_cast<int>(std::max<std::int64_t>(limit - (NowMs() - LastProgressMs), 0)));
    }
    judge();
}

void TWirelet::SendBuffer(const void* Data, std::uint16_t Length) {
    ReportStatus(4, "Sending Buffer");
    RefuseInsideWait();
    TimerOn();
    TTimerGuard guard(*this);
    if (!FAbortFlag) {
        const char* bytes = static_cast<const char*>(Data);
        std::size_t length = Length;
        // Length 0 means zero-terminated text, as Write passes it; the end must lie within
        // BufferSize bytes or ERangeError is thrown.
        if (length == 0) {
            const void* nul = std::memchr(bytes, 0, BufferSize);
            if (!nul)
                throw ERangeError();
            length = static_cast<const char*>(nul) - bytes;
        }
        std::size_t remaining = length;
        std::int64_t lastProgress = NowMs();
        do {
            // A send may take only part. With 1000 bytes and 400 gone, remaining is 600 and the
            // next send starts at offset 400.
            const int n = ws::send(Socket, bytes + (length - remaining), static_cast<int>(remaining), 0);
            if (n == 0)
                break;
            if (n > 0) {
                remaining -= static_cast<std::size_t>(n);
                // Each piece taken restarts the stall clock, so a slow peer is not cut off by this
                // clock as long as it keeps reading.
                lastProgress = NowMs();
            } else {
                CheckSocketError(ws::WSAEWOULDBLOCK);
                WaitForSendRoom(lastProgress);
            }
        } while (remaining > 0 && !FAbortFlag);
    }
    if (FAbortFlag)
        RaiseAborted("Socket send aborted", TSockWait::swSend);
}

// Text must be shorter than BufferSize and hold no zero byte, since SendBuffer takes the first
// zero byte as its end.
void TWirelet::Write(const std::string& Text) {
    ReportStatus(8, "Write");
    const std::size_t length = std::min<std::size_t>(Text.size(), BufferSize);
    std::memcpy(Buffer, Text.data(), length);
    Buffer[length] = '\0';
    SendBuffer(Buffer, 0);
}

void TWirelet::Writeln(const std::string& Text) {
    ReportStatus(8, "Writeln");
    // The line end is joined on before sending, so text and CRLF share one Buffer and one
    // SendBuffer call, and its length counts towards Write's limit.
    Write(Text + "\r\n");
}

// TimeOut covers the whole line, not each piece of it. The line comes back with its line end; an
// empty string means the connection is closed.
std::string TWirelet::ReadLn() {
    ReportStatus(8, "ReadLn");
    RefuseInsideWait();
    TimerOn();
    TTimerGuard guard(*this);
    return ReadLine();
}

// Takes a moment on NowMs's scale, so that several lines can share one limit. With a deadline of
// 130000, a line begun at 118000 gets 12000 ms. A deadline of 0 means none was set, and TimeOut
// applies to the line alone.
std::string TWirelet::ReadLnBy(std::int64_t DeadlineMs) {
    if (DeadlineMs == 0)
        return ReadLn();
    ReportStatus(8, "ReadLn");
    RefuseInsideWait();
    const std::int64_t remaining = DeadlineMs - NowMs();
    // Raised as the timer would have done it, without looking for data. Passing 0 or less to the
    // timer would start none and wait without limit.
    if (remaining <= 0) {
        ReportStatus(8, "Timer Triggered");
        FTimedOut = true;
        RaiseAborted("Socket readln aborted", TSockWait::swReply);
    }
    TimerOnFor(remaining);
    TTimerGuard guard(*this);
    return ReadLine();
}

// Looks at the data with MSG_PEEK first and then takes no more than the current line, so bytes
// after the line end stay in the socket for the next read. The caller arms the timer.
std::string TWirelet::ReadLine() {
    std::string result;
    int got = 0;
    for (;;) {
        const int room = BufferSize - got;
        if (room <= 0)
            throw ESockError("Line too long: no line end in 65536 bytes");
        const int n = ws::recv(Socket, Buffer + got, room, ws::MSG_PEEK);
        // The peer closed: a line begun but not ended is dropped.
        if (n == 0)
            return std::string();
        if (n > 0) {
            const void* lf = std::memchr(Buffer + got, '\n', static_cast<std::size_t>(n));
            if (lf) {
                // Counted from the start of Buffer and including the line end. With 10 bytes
                // already taken and the line end at Buffer[14], the line has 15 bytes and 5 are
                // still to be taken.
                const int lineLength = static_cast<int>(static_cast<const char*>(lf) - Buffer) + 1;
                result.resize(static_cast<std::size_t>(lineLength));
                const int taken = ws::recv(Socket, result.data() + got, lineLength - got, 0);
                result.resize(static_cast<std::size_t>(got + std::max(taken, 0)));
                return result;
            }
            result.resize(static_cast<std::size_t>(got + n));
            // Without a line end the piece is taken out of the socket, or the next peek would show
            // the same bytes again. The text gathers in result, so handlers served below may use
            // Buffer.
            const int taken = ws::recv(Socket, result.data() + got, n, 0);
            got += std::max(taken, 0);
            result.resize(static_cast<std::size_t>(got));
            // A long line arriving without pause never reaches the wait below; this lets the timer
            // and Abort get through.
            ServePending();
        } else {
            LastErrorCode = ws::WSAGetLastError();
            if (LastErrorCode == ws::WSAENOTCONN)
                return std::string(); // the peer's close has already replaced the socket
            CheckSocketError(ws::WSAEWOULDBLOCK);
            WaitPass(); // nothing has arrived yet
        }
        if (FAbortFlag)
            RaiseAborted("Socket readln aborted", TSockWait::swReply);
    }
}

// Returns fewer than Count bytes if the connection closes first, so the caller must compare sizes.
// One TimeOut covers the whole read.
std::string TWirelet::ReadBytes(std::size_t Count) {
    ReportStatus(8, "ReadBytes");
    std::string result;
    // Reserves at most one buffer's worth, so a large Count, perhaps a size the server named,
    // takes memory only as data arrives.
    result.reserve(std::min<std::size_t>(Count, BufferSize));
    TimerOn();
    TTimerGuard guard(*this);
    while (result.size() < Count) {
        const std::size_t got = result.size();
        const std::size_t want = std::min<std::size_t>(Count - got, BufferSize);
        result.resize(got + want);
        const int n = ws::recv(Socket, result.data() + got, static_cast<int>(want), 0);
        // Cut back to what came; an error's -1 counts as nothing, so the bytes gathered so far are
        // kept.
        result.resize(got + static_cast<std::size_t>(std::max(n, 0)));
        if (n == 0)
            return result;
        if (n > 0) {
            if (result.size() < Count)
                ProcessMessages();
        } else {
            LastErrorCode = ws::WSAGetLastError();
            if (LastErrorCode == ws::WSAENOTCONN)
                return result; // the peer's close has already replaced the socket
            CheckSocketError(ws::WSAEWOULDBLOCK);
            WaitPass(); // nothing more has arrived yet
        }
        if (FAbortFlag)
            RaiseAborted("Socket read aborted", TSockWait::swReply);
    }
    return result;
}

// Reads a single line: further lines of a reply stay in the socket for the caller's next ReadLn.
// An empty result means the connection is closed.
std::string TWirelet::Transaction(const std::string& Command) {
    ReportStatus(8, "Transaction");
    Writeln(Command);
    const std::string reply = ReadLn();
    if (!reply.empty())
        ReportStatus(1, reply);
    return reply;
}

void TWirelet::SendStream(TStream& Stream) {
    ReportStatus(8, "SendStream");
    RefuseInsideWait();
    FTimedOut = false; // no timer runs here: only a stall ends it by time
    FSendProgressMs = NowMs();
    // Sends the whole stream, wherever its position was.
    Stream.SetPosition(0);
    if (!FAbortFlag) {
        StreamBytesSent = 0;
        StreamSize = Stream.Size();
        std::int64_t sinceProgress = 0;
        do {
            const std::int32_t chunk = std::min<std::int32_t>(StreamSize - Stream.Position(), BufferSize);
            const std::int32_t got = Stream.Read(Buffer, chunk);
            // Fewer bytes than asked for are fine, but none at all would repeat this loop forever.
            // An empty stream asks for 0 bytes and is no error.
            if (got <= 0 && chunk > 0)
                throw EReadError("Stream read error");
            std::int32_t remaining = got;
            do {
                const int n = ws::send(Socket, Buffer + (got - remaining), remaining, 0);
                if (n == 0)
                    return;
                if (n > 0) {
                    remaining -= n;
                    StreamBytesSent += n;
                    // Progress is a buffer's worth gone since the last: a peer that has stopped
                    // reading still lets the kernel take a few bytes now and then, which must not
                    // restart the clock.
                    sinceProgress += n;
                    // With a BufferSize of 65536, pieces of 40000 and 30000 bytes reach it
                    // together: the clock restarts and the count begins again at 0.
                    if (sinceProgress >= BufferSize) {
                        sinceProgress = 0;
                        FSendProgressMs = NowMs();
                    }
                    if (OnPacketSent)
                        OnPacketSent(this);
                } else {
                    CheckSocketError(ws::WSAEWOULDBLOCK);
                    WaitForSendRoom(FSendProgressMs);
                }
                ServePending();
            } while (remaining > 0 && !FAbortFlag);
        } while (Stream.Position() != StreamSize && !FAbortFlag);
    }
    if (FAbortFlag)
        RaiseAborted("Socket send aborted", TSockWait::swSend);
}

// The limit for a reply of several lines: take it once and pass it to ReadLnBy for each line.
// Without a TimeOut it is 0, which ReadLnBy reads as no deadline.
std::int64_t TWirelet::ReplyDeadline() const {
    return TimeOut > 0 ? NowMs() + TimeOut : 0;
}

void TWirelet::StartTLS(const std::string& ServerName, const std::string& CAFile) {
    ReportStatus(8, "Start TLS");
    RefuseInsideWait();
    // Ignores no error code but 0, unlike the other calls: this step only prepares the session,
    // and the waiting belongs to the handshake below.
    if (ws::StartTls(Socket, ServerName.c_str(), CAFile.c_str()) == ws::SOCKET_ERROR)
        CheckSocketError(0);
    TimerOn();
    {
        TTimerGuard guard(*this);
        while (!FAbortFlag) {
            // Called again after each pass until it gives 0; WSAEWOULDBLOCK means it needs more
            // from the peer.
            if (ws::TlsHandshake(Socket) == 0) {
                ReportStatus(4, "TLS Established");
                return;
            }
            if (ws::WSAGetLastError() != ws::WSAEWOULDBLOCK) {
                // Text and verdict are fetched before the close, because RequestCloseSocket
                // replaces Socket and with it the session they are read from.
                ESockError failure(ws::TlsError(Socket), TSockFailure::sfTls);
                failure.Verdict = ws::TlsVerdict(Socket, failure.Detail);
                failure.Wait = TSockWait::swHandshake;
                try {
                    RequestCloseSocket();
                } catch (...) {
                    // The handshake's failure is the one to report.
                }
                throw failure;
            }
            WaitPass();
        }
    }
    RaiseAborted(FTimedOut ? "TLS handshake timed out" : "TLS handshake aborted", TSockWait::swHandshake);
}

bool TWirelet::TlsActive() const {
    return ws::TlsActive(Socket);
}

// With TCP_NODELAY on, small writes go out at once instead of being gathered. It applies to the
// current socket, so set it again after a disconnect.
void TWirelet::SetNoDelay(bool Value) {
    const std::int32_t flag = Value ? 1 : 0;
    ws::setsockopt(Socket, ws::IPPROTO_TCP, ws::TCP_NODELAY, reinterpret_cast<const char*>(&flag),
                   sizeof flag);
}

// In network byte order, as Winsock stores it; 0 when the socket has no address to tell.
std::uint32_t TWirelet::LocalAddress() const {
    ws::sockaddr_in local{};
    int length = sizeof local;
    if (ws::getsockname(Socket, reinterpret_cast<ws::sockaddr*>(&local), &length) != 0)
        return 0;
    return local.sin_addr.s_addr;
}

// Leaves the byte in the socket but also writes it to Buffer[0]. False covers nothing arrived, a
// closed connection and an error alike.
bool TWirelet::DataAvailable() {
    ReportStatus(8, "Data Available");
    return ws::recv(Socket, Buffer, 1, ws::MSG_PEEK) > 0;
}

// One receive without waiting: drops at most BufferSize bytes of what has already arrived. The
// scratch space leaves Buffer's contents alone.
void TWirelet::ClearInput() {
    ReportStatus(8, "Clearing Input");
    std::vector<char> scratch(BufferSize);
    ws::recv(Socket, scratch.data(), BufferSize, 0);
}

// ---------------------------------------------------------------------------------------------

std::string NthField(const std::string& Text, char Delimiter, int N) {
    // Fields count from 1. For "a,b,c" with ',' and N = 2, the first comma raises passed to 1, "b"
    // is collected, and the second comma makes it 2, which ends the loop. N below 1 or past the
    // last field gives an empty string, as does an empty field.
    std::string result;
    int passed = 0;
    for (char c : Text) {
        if (passed >= N)
            break;
        if (c == Delimiter)
            ++passed;
        else if (passed == N - 1)
            result += c;
    }
    return result;
}
