/*
 * Gives programs written for asynchronous Winsock 1.1 its calls on top of non-blocking POSIX
 * sockets and the Qt event loop. Each SOCKET handle leads to an entry in a table, and Evaluate
 * compares the live state of that socket with what has already been announced, then posts the FD_
 * messages that are due and arms the notifiers. Calls that consume something, such as recv and
 * accept, clear the matching flag and run Evaluate again, so what is left gets announced anew.
 * Host lookups have a table of their own and answer by message too. The tables are plain globals
 * without a lock, so the calls belong on the thread that runs the event loop, and WSAStartup must
 * come first.
 */
#include "platform/sockets/Winsock.h"

#include "platform/core/CodePage.h"
#include "platform/sockets/PosixSocket.h"
#include "platform/sockets/TlsSession.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

namespace winsock {

// The macro list is expanded into rows here, with #Name turning each constant into its own text,
// so code, name and description cannot drift apart. An unknown code gives null, which callers have
// to check.
const TWinsockError* FindWinsockError(int Code) {
#define WEB_WINSOCK_ROW(Name, Code, Errno, OtherErrno, Text) {Code, #Name, Text},
    static const TWinsockError table[] = {WEB_WINSOCK_ERRORS(WEB_WINSOCK_ROW)};
#undef WEB_WINSOCK_ROW
    for (const TWinsockError& row : table)
        if (row.Code == Code)
            return &row;
    return nullptr;
}

namespace {

namespace px = posixsocket;

// Kept per thread, as Winsock does; the other state below is shared by the whole process.
thread_local int lastError = 0;
// Successful WSAStartup calls not yet matched by WSACleanup. At zero, Started refuses the call
// with WSANOTINITIALISED.
int startups = 0;

// One open socket. The entry owns Fd but has no destructor that closes it: removal has to go
// through CloseEntry, or the descriptor leaks. Connecting, Connected and Listening select the
// branch Evaluate takes.
struct TSocket {
    int Fd = -1;
    // Zero while no events are selected; Post and Evaluate then announce nothing.
    HWND Window = 0;
    UINT Message = 0;
    long Events = 0;
    std::unique_ptr<QSocketNotifier> ReadNotifier;
    std::unique_ptr<QSocketNotifier> WriteNotifier;
    // Set by connect and cleared by Evaluate once the outcome is known, which needs a window and
    // selected events.
    bool Connecting = false;
    bool Connected = false;
    bool Listening = false;
    bool ReadReported = false;   // FD_READ posted, not yet followed by a recv
    bool AcceptReported = false; // FD_ACCEPT posted, not yet followed by an accept
    // FD_CLOSE goes out once per connection: a new connect resets this, a new WSAAsyncSelect does
    // not.
    bool CloseReported = false;
    bool WriteBlocked = false;        // a send would have blocked: FD_WRITE when room comes
    std::unique_ptr<TTlsSession> Tls; // from StartTls on, the bytes go through it
};

// A std::map keeps references to entries valid while others are added or removed; accept relies on
// this when it holds the listener and the new socket side by side.
std::map<SOCKET, TSocket> sockets;
SOCKET nextSocket = 0x100; // handles are never reused

// A host lookup under way. Buffer belongs to the caller and has to stay valid until the reply is
// delivered or the request is cancelled.
struct TLookup {
    HWND Window = 0;
    UINT Message = 0;
    char* Buffer = nullptr;
    int BufferLength = 0;
    // Stays -1 when Qt was not asked, as for an empty name, so there is nothing to abort.
    int QtId = -1;
    bool Answered = false; // the reply is queued
};
std::map<HANDLE, TLookup> lookups;
// Starts at 1 because WSAAsyncGetHostByName returns 0 for failure.
HANDLE nextTask = 1;

// Receiver for the notifier, timer and lookup callbacks. Since it is not tied to a socket, the
// callbacks carry a handle or task number and look the entry up again.
QObject* Context() {
    static QObject* context = new QObject(); // lives as long as the process
    return context;
}

// Notices a peer's close while unread data keeps the read notifier quiet.
QTimer* CloseWatch() {
    static QTimer* timer = [] {
        auto* t = new QTimer(Context());
        t->setInterval(10);
        return t;
    }();
    return timer;
}

// Returns SOCKET_ERROR so that a caller can record the error and leave in one statement.
int Fail(int Error) {
    lastError = Error;
    return SOCKET_ERROR;
}

// Has to follow the failed call directly, since another system call in between may overwrite
// errno.
int FailErrno() {
    return Fail(px::WinsockError(px::LastErrno()));
}

// The pointer is good until the entry is erased. Code that runs later should keep the handle
// instead: as handles are not reused, a stale one finds nothing rather than a different socket.
TSocket* Find(SOCKET S) {
    auto it = sockets.find(S);
    return it == sockets.end() ? nullptr : &it->second;
}

// Drops the event silently when the window has not asked for it. The low word of the message
// parameter carries the event, the high word the error. The predicate holds while the socket
// exists and still reports to the same window; it captures the handle and not Sock, because the
// entry may be gone by the time it runs.
void Post(SOCKET S, TSocket& Sock, long Event, int Error) {
    if (!Sock.Window || !(Sock.Events & Event))
        return;
    const HWND window = Sock.Window;
    PostMessageChecked(window, Sock.Message, S,
                       MAKELPARAM(static_cast<std::uint16_t>(Event), static_cast<std::uint16_t>(Error)),
                       [S, window] {
                           TSocket* now = Find(S);
                           return now && now->Window == window;
                       });
}

void Evaluate(SOCKET S);

// The timer is shared by all sockets and runs while at least one connected socket still owes its
// window an FD_CLOSE and has its read notifier switched off. In that state no notifier would wake
// us when the peer closes.
void UpdateCloseWatch() {
    bool needed = false;
    for (auto& [s, sock] : sockets) {
        if (sock.Connected && sock.Window && (sock.Events & FD_CLOSE) && !sock.CloseReported &&
            sock.ReadNotifier && !sock.ReadNotifier->isEnabled())
            needed = true;
    }
    if (needed && !CloseWatch()->isActive())
        CloseWatch()->start();
    else if (!needed && CloseWatch()->isActive())
        CloseWatch()->stop();
}

// Handles are copied first so that the loop does not depend on the table staying unchanged;
// Evaluate skips a handle that has since gone.
void WatchAll() {
    std::vector<SOCKET> all;
    for (auto& [s, sock] : sockets)
        all.push_back(s);
    for (SOCKET s : all)
        Evaluate(s);
}

// Posts what the socket's state calls for, once each, and arms the notifiers that wake us
// for what can still happen.
void Evaluate(SOCKET S) {
    TSocket* sock = Find(S);
    if (!sock)
        return;
    bool wantRead = false;
    bool wantWrite = false;
    // Without a window or events both wishes stay false, so the notifiers are switched off below.
    if (sock->Window && sock->Events) {
        const unsigned state = px::State(sock->Fd);
        if (sock->Connecting) {
            // A pending connect is over when the socket turns writable or reports a failure; the
            // socket's pending error tells which, with 0 meaning connected.
            if (state & (px::Writable | px::Failed | px::HangUp)) {
                const int error = px::WinsockError(px::PendingError(sock->Fd));
                // The flags change before the nested Evaluate, which therefore takes another
                // branch and cannot recurse further. On success it looks for data that came with
                // the connection; on failure neither flag is set and the notifiers go quiet.
                sock->Connecting = false;
                sock->Connected = error == 0;
                Post(S, *sock, FD_CONNECT, error);
                if (error == 0)
                    Post(S, *sock, FD_WRITE, 0);
                Evaluate(S);
                return;
            }
            wantWrite = true;
        } else if (sock->Listening) {
            if ((state & px::Readable) && !sock->AcceptReported) {
                Post(S, *sock, FD_ACCEPT, 0);
                sock->AcceptReported = true;
            }
            wantRead = !sock->AcceptReported;
        } else if (sock->Connected) {
            const bool closed = state & (px::PeerClosed | px::HangUp | px::Failed);
            // Readable alone can also mean end of stream, so waiting bytes are asked for
            // separately. With TLS, bytes may already have left the socket and sit decrypted in
            // the session, where the socket's state no longer shows them.
            const bool data =
                ((state & px::Readable) && px::DataWaiting(sock->Fd)) || (sock->Tls && sock->Tls->Pending());
            // Say 10 bytes arrive: one FD_READ is posted and the flag holds back more. A recv of 4
            // clears the flag and calls Evaluate, which posts FD_READ for the other 6. After those
            // are read the socket is no longer readable, and the read notifier is armed again.
            if (data && !sock->ReadReported) {
                Post(S, *sock, FD_READ, 0);
                sock->ReadReported = true;
            }
            // Checked after the data, so FD_READ is queued ahead of FD_CLOSE when both are due.
            // FD_CLOSE does not wait for the data to be read: the receiver should go on reading
            // until recv returns 0 or an error.
            if (closed && !sock->CloseReported) {
                const int error = (state & px::Failed) ? px::WinsockError(px::PendingError(sock->Fd)) : 0;
                Post(S, *sock, FD_CLOSE, error);
                sock->CloseReported = true;
            }
            // Wake only for what is new: a readable socket whose news is posted would spin.
            wantRead = !(state & (px::Readable | px::PeerClosed | px::HangUp | px::Failed));
            // Follows a send that failed with WSAEWOULDBLOCK. If room has appeared meanwhile,
            // FD_WRITE is posted at once; otherwise the write notifier is armed and the next
            // wake-up posts it. Clearing the flag keeps it to one message per blocked send.
            if (sock->WriteBlocked) {
                if (state & px::Writable) {
                    sock->WriteBlocked = false;
                    Post(S, *sock, FD_WRITE, 0);
                } else {
                    wantWrite = true;
                }
            }
        }
    }
    if (sock->ReadNotifier)
        sock->ReadNotifier->setEnabled(wantRead);
    if (sock->WriteNotifier)
        sock->WriteNotifier->setEnabled(wantWrite);
    // Comes last because the decision depends on the read notifier's state, which was set just
    // above.
    UpdateCloseWatch();
}

bool Started() {
    if (startups > 0)
        return true;
    lastError = WSANOTINITIALISED;
    return false;
}

// The table takes over the descriptor; from here on it is closed through CloseEntry.
SOCKET Register(int Fd) {
    const SOCKET s = nextSocket++;
    sockets[s].Fd = Fd;
    return s;
}

// The order matters. Notifiers go before their descriptor is closed, and the TLS session needs it
// open to send its farewell. The descriptor is copied because erasing destroys the entry, and
// closed last so that the session's destructor also runs while it is still valid.
void CloseEntry(SOCKET S) {
    TSocket* sock = Find(S);
    if (!sock)
        return;
    sock->ReadNotifier.reset();
    sock->WriteNotifier.reset();
    if (sock->Tls)
        sock->Tls->Close();
    const int fd = sock->Fd;
    sockets.erase(S);
    px::Close(fd);
    UpdateCloseWatch();
}

// Writes a host entry for the addresses into Buffer; the error, or 0.
int FillHostEntry(const QHostInfo& Info, char* Buffer, int BufferLength, int* Needed) {
    // Only IPv4 fits this host entry. The protocol test also leaves out IPv4 addresses wrapped in
    // IPv6, which toIPv4Address would convert. A host with nothing but IPv6 addresses ends as
    // WSANO_DATA.
    std::vector<std::uint32_t> addresses;
    for (const QHostAddress& address : Info.addresses()) {
        bool ok = false;
        const quint32 v4 = address.toIPv4Address(&ok);
        if (ok && address.protocol() == QAbstractSocket::IPv4Protocol)
            addresses.push_back(htonl(v4));
    }
    if (Info.error() == QHostInfo::HostNotFound)
        return WSAHOST_NOT_FOUND;
    if (Info.error() != QHostInfo::NoError)
        return WSATRY_AGAIN;
    if (addresses.empty())
        return WSANO_DATA;
    const std::string name = ToCodePage(Info.hostName());
    const std::size_t count = addresses.size();
    // hostent, alias list (one null), address list (count + null), addresses, name.
    const std::size_t fixed = sizeof(hostent) + sizeof(char*) + sizeof(char*);
    std::size_t size = fixed + count * (sizeof(char*) + 4) + static_cast<std::size_t>(name.size()) + 1;
    *Needed = static_cast<int>(size);
    // Drops addresses from the end until the rest fits. With 8-byte pointers, H for
    // sizeof(hostent), two addresses and a 9-letter name, the full size is H + 16 + 24 + 10 = H +
    // 50. A buffer of H + 40 bytes takes one address, H + 38 in all.
    std::size_t fit = count;
    while (fit > 0 && fixed + fit * (sizeof(char*) + 4) + static_cast<std::size_t>(name.size()) + 1 >
                          static_cast<std::size_t>(BufferLength))
        --fit;
    // Needed still holds the size for all addresses here, so the reply tells the caller how large
    // a buffer to bring.
    if (fit == 0)
        return WSAENOBUFS;
    std::memset(Buffer, 0, static_cast<std::size_t>(BufferLength));
    auto* entry = reinterpret_cast<hostent*>(Buffer);
    auto** aliases = reinterpret_cast<char**>(Buffer + sizeof(hostent));
    auto** list = aliases + 1;
    // Address bytes start after the list's fit pointers and its closing null, and the name follows
    // them. The pointers stored in the entry point into Buffer itself, so copying the buffer
    // elsewhere does not give a usable entry.
    char* bytes = reinterpret_cast<char*>(list + fit + 1);
    char* nameText = bytes + 4 * fit;
    aliases[0] = nullptr;
    for (std::size_t i = 0; i < fit; ++i) {
        std::memcpy(bytes + 4 * i, &addresses[i], 4);
        list[i] = bytes + 4 * i;
    }
    list[fit] = nullptr;
    std::memcpy(nameText, name.c_str(), name.size() + 1);
    entry->h_name = nameText;
    entry->h_aliases = aliases;
    entry->h_addrtype = AF_INET;
    entry->h_length = 4;
    entry->h_addr_list = list;
    *Needed = static_cast<int>(nameText + name.size() + 1 - Buffer);
    return 0;
}

// Queues the reply for a task, with the length in the low word and the error in the high word. The
// length is capped: 70000 goes out as 65535, where a bare cast would give 4464. The predicate
// removes the task as it runs, so it is true at most once and false after a cancel.
void Answer(HANDLE Task, int Error, int Length) {
    auto it = lookups.find(Task);
    if (it == lookups.end())
        return;
    // Set before posting, so that Complete ignores a second result and a cancel does not try to
    // abort a finished lookup.
    it->second.Answered = true;
    const HWND window = it->second.Window;
    const bool posted = PostMessageChecked(
        window, it->second.Message, Task,
        MAKELPARAM(static_cast<std::uint16_t>(std::min(Length, 0xFFFF)), static_cast<std::uint16_t>(Error)),
        [Task] { return lookups.erase(Task) > 0; });
    if (!posted)
        lookups.erase(Task);
}

// Runs when Qt has a result. A cancelled task is no longer in the table, so its buffer is left
// alone; the same goes for a task whose window has gone, since the buffer may have gone with it.
void Complete(HANDLE Task, const QHostInfo& Info) {
    auto it = lookups.find(Task);
    if (it == lookups.end() || it->second.Answered)
        return;
    if (!IsMessageTarget(it->second.Window)) {
        lookups.erase(it);
        return;
    }
    int needed = 0;
    const int error = FillHostEntry(Info, it->second.Buffer, it->second.BufferLength, &needed);
    Answer(Task, error, needed);
}

} // namespace

int WSAStartup(std::uint16_t VersionRequested, WSADATA* Data) {
    // The low byte is the major version, the high byte the minor. 0x0001 (1.0) is refused; 0x0202
    // (2.2) is accepted but answered with 1.1, and the caller decides whether that will do. Errors
    // are returned directly, not through WSAGetLastError.
    if ((VersionRequested & 0xFF) < 1 || ((VersionRequested & 0xFF) == 1 && (VersionRequested >> 8) < 1))
        return WSAVERNOTSUPPORTED;
    if (!Data)
        return WSAEFAULT;
    std::memset(Data, 0, sizeof *Data);
    Data->wVersion = 0x0101;
    Data->wHighVersion = 0x0101;
    std::strncpy(Data->szDescription, "Windows Sockets 1.1 over POSIX sockets", WSADESCRIPTION_LEN);
    std::strncpy(Data->szSystemStatus, "Running", WSASYS_STATUS_LEN);
    Data->iMaxSockets = static_cast<std::uint16_t>(px::MaxOpenFiles());
    Data->iMaxUdpDg = 65467;
    Data->lpVendorInfo = nullptr;
    ++startups;
    return 0;
}

// Startups nest: after three of them, the third cleanup tears everything down. Open sockets are
// then closed and lookups dropped, so their replies do not arrive any more.
int WSACleanup() {
    if (!Started())
        return SOCKET_ERROR;
    if (--startups == 0) {
        // CloseEntry erases from the table, which would invalidate the iterator of a loop running
        // over it.
        std::vector<SOCKET> all;
        for (auto& [s, sock] : sockets)
            all.push_back(s);
        for (SOCKET s : all)
            CloseEntry(s);
        for (auto& [task, lookup] : lookups)
            if (lookup.QtId >= 0)
                QHostInfo::abortHostLookup(lookup.QtId);
        lookups.clear();
    }
    return 0;
}

int WSAGetLastError() {
    return lastError;
}
void WSASetLastError(int Error) {
    lastError = Error;
}

SOCKET socket(int Family, int Type, int Protocol) {
    if (!Started())
        return INVALID_SOCKET;
    if (Family != AF_INET) {
        lastError = WSAEAFNOSUPPORT;
        return INVALID_SOCKET;
    }
    if (Type != SOCK_STREAM) {
        lastError = WSAESOCKTNOSUPPORT;
        return INVALID_SOCKET;
    }
    if (Protocol != 0 && Protocol != IPPROTO_TCP) {
        lastError = WSAEPROTONOSUPPORT;
        return INVALID_SOCKET;
    }
    // Winsock's INVALID_SOCKET is returned for failure, so FailErrno serves here just to record
    // the error.
    const int fd = px::StreamSocket();
    if (fd < 0) {
        FailErrno();
        return INVALID_SOCKET;
    }
    return Register(fd);
}

int closesocket(SOCKET S) {
    if (!Started())
        return SOCKET_ERROR;
    if (!Find(S))
        return Fail(WSAENOTSOCK);
    CloseEntry(S);
    return 0;
}

// Turns the option into one or two integers for the POSIX layer; the second is used for the linger
// time. Values are copied out with memcpy because OptVal need not be aligned.
int setsockopt(SOCKET S, int Level, int OptName, const char* OptVal, int OptLen) {
    if (!Started())
        return SOCKET_ERROR;
    TSocket* sock = Find(S);
    if (!sock)
        return Fail(WSAENOTSOCK);
    if (!OptVal)
        return Fail(WSAEFAULT);
    int value = 0;
    int value2 = 0;
    if (Level == SOL_SOCKET && OptName == SO_LINGER) {
        if (OptLen < static_cast<int>(sizeof(linger)))
            return Fail(WSAEFAULT);
        linger l{};
        std::memcpy(&l, OptVal, sizeof l);
        value = l.l_onoff;
        value2 = l.l_linger;
    } else {
        if (OptLen < 1)
            return Fail(WSAEFAULT);
        // Four bytes or more are read as an int, while shorter values count by their first byte,
        // unsigned: a single 0xFF byte means 255, not -1.
        if (OptLen >= 4) {
            std::int32_t v = 0;
            std::memcpy(&v, OptVal, 4);
            value = v;
        } else {
            value = static_cast<unsigned char>(OptVal[0]);
        }
    }
    if (px::SetOption(sock->Fd, Level, OptName, value, value2) != 0)
        return FailErrno();
    return 0;
}

// The address of bind and connect: an IPv4 record of full length, or the Winsock error.
static int CheckInetAddress(const sockaddr* Name, int NameLen, const sockaddr_in*& Address) {
    if (!Name || NameLen < static_cast<int>(sizeof(sockaddr_in)))
        return WSAEFAULT;
    Address = reinterpret_cast<const sockaddr_in*>(Name);
    return Address->sin_family == AF_INET ? 0 : WSAEAFNOSUPPORT;
}

int bind(SOCKET S, const sockaddr* Name, int NameLen) {
    if (!Started())
        return SOCKET_ERROR;
    TSocket* sock = Find(S);
    if (!sock)
        return Fail(WSAENOTSOCK);
    const sockaddr_in* address = nullptr;
    if (const int error = CheckInetAddress(Name, NameLen, address))
        return Fail(error);
    // Address and port are handed on in network order, as sockaddr_in holds them.
    if (px::Bind(sock->Fd, address->sin_addr.s_addr, address->sin_port) != 0)
        return FailErrno();
    return 0;
}

int listen(SOCKET S, int Backlog) {
    if (!Started())
        return SOCKET_ERROR;
    TSocket* sock = Find(S);
    if (!sock)
        return Fail(WSAENOTSOCK);
    if (px::Listen(sock->Fd, Backlog) != 0)
        return FailErrno();
    // Evaluate arms the read notifier if a window is already selected; otherwise WSAAsyncSelect
    // does so later.
    sock->Listening = true;
    Evaluate(S);
    return 0;
}

// Does not return success, even when the connection is made at once: the caller gets
// WSAEWOULDBLOCK and learns the outcome from FD_CONNECT. That message may already be queued when
// this returns.
int connect(SOCKET S, const sockaddr* Name, int NameLen) {
    if (!Started())
        return SOCKET_ERROR;
    TSocket* sock = Find(S);
    if (!sock)
        return Fail(WSAENOTSOCK);
    const sockaddr_in* address = nullptr;
    if (const int error = CheckInetAddress(Name, NameLen, address))
        return Fail(error);
    if (sock->Connecting)
        return Fail(WSAEALREADY);
    if (sock->Connected)
        return Fail(WSAEISCONN);
    const int result = px::Connect(sock->Fd, address->sin_addr.s_addr, address->sin_port);
    // errno is saved before Evaluate and its socket calls can overwrite it.
    const int error = result == 0 ? 0 : px::LastErrno();
    const int code = px::WinsockError(error);
    if (result == 0 || code == WSAEWOULDBLOCK) {
        // The outcome comes as FD_CONNECT, as on an asynchronous Winsock socket.
        sock->Connecting = true;
        sock->CloseReported = false;
        sock->ReadReported = false;
        if (!sock->WriteNotifier && sock->Window) {
            sock->WriteNotifier = std::make_unique<QSocketNotifier>(sock->Fd, QSocketNotifier::Write);
            QObject::connect(sock->WriteNotifier.get(), &QSocketNotifier::activated, Context(),
                             [S] { Evaluate(S); });
        }
        Evaluate(S);
        return Fail(WSAEWOULDBLOCK);
    }
    // Connecting stays false here, so the caller may call connect again. Without a window there is
    // nobody to post to, and the error is returned directly.
    if (sock->Window && (code == WSAECONNREFUSED || code == WSAENETUNREACH || code == WSAEHOSTUNREACH ||
                         code == WSAETIMEDOUT || code == WSAEADDRNOTAVAIL)) {
        // Refused at once: reported the way a refusal from afar is.
        Post(S, *sock, FD_CONNECT, code);
        return Fail(WSAEWOULDBLOCK);
    }
    return Fail(code);
}

SOCKET accept(SOCKET S, sockaddr* Address, int* AddressLen) {
    if (!Started())
        return INVALID_SOCKET;
    TSocket* sock = Find(S);
    if (!sock) {
        lastError = WSAENOTSOCK;
        return INVALID_SOCKET;
    }
    if (!sock->Listening) {
        lastError = WSAEINVAL;
        return INVALID_SOCKET;
    }
    std::uint32_t peer = 0;
    std::uint16_t port = 0;
    const int fd = px::Accept(sock->Fd, &peer, &port);
    // Cleared even when the accept failed, so that Evaluate announces a further waiting connection
    // with a new FD_ACCEPT or arms the notifier again. The error was not yet read at this point,
    // so nothing that touches errno may be put before the next line.
    sock->AcceptReported = false;
    const int error = fd < 0 ? px::LastErrno() : 0;
    Evaluate(S);
    if (fd < 0) {
        lastError = px::WinsockError(error);
        return INVALID_SOCKET;
    }
    // A missing or short address buffer does not fail the call; the peer's address is just not
    // reported.
    if (Address && AddressLen && *AddressLen >= static_cast<int>(sizeof(sockaddr_in))) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = port;
        a.sin_addr.s_addr = peer;
        std::memcpy(Address, &a, sizeof a);
        *AddressLen = sizeof a;
    }
    const SOCKET accepted = Register(fd);
    TSocket& listener = sockets[S];
    TSocket& child = sockets[accepted];
    // Must be set before WSAAsyncSelect, whose Evaluate would otherwise skip the connected branch
    // and miss data that has already arrived. The new socket inherits the listener's window,
    // message and events.
    child.Connected = true;
    if (listener.Window)
        WSAAsyncSelect(accepted, listener.Window, listener.Message, listener.Events);
    return accepted;
}

// May take fewer bytes than Length; the caller sends the rest itself. After WSAEWOULDBLOCK it
// waits for FD_WRITE.
int send(SOCKET S, const char* Buffer, int Length, int Flags) {
    if (!Started())
        return SOCKET_ERROR;
    TSocket* sock = Find(S);
    if (!sock)
        return Fail(WSAENOTSOCK);
    if (Length < 0 || (!Buffer && Length > 0))
        return Fail(WSAEFAULT);
    if (!sock->Connected)
        return Fail(WSAENOTCONN);
    long n = 0;
    int code = 0;
    // Until the handshake is done, application data is refused with WSAECONNRESET instead of going
    // out unencrypted. A TLS session may also have to read before it can write, so both waiting
    // steps count as would-block.
    if (sock->Tls) {
        TTlsSession::TStep step;
        n = sock->Tls->Established() ? sock->Tls->Send(Buffer, static_cast<std::size_t>(Length), step)
                                     : (step = TTlsSession::tsFailed, 0);
        if (n == 0 && Length > 0) {
            n = -1;
            code = step == TTlsSession::tsWantRead || step == TTlsSession::tsWantWrite ? WSAEWOULDBLOCK
                                                                                       : WSAECONNRESET;
        }
    } else {
        n = px::Send(sock->Fd, Buffer, static_cast<std::size_t>(Length), (Flags & MSG_OOB) != 0);
        if (n < 0)
            code = px::WinsockError(px::LastErrno());
    }
    if (n < 0) {
        if (code == WSAEWOULDBLOCK) {
            sock->WriteBlocked = true;
            if (sock->Window && (sock->Events & FD_WRITE) && !sock->WriteNotifier) {
                sock->WriteNotifier = std::make_unique<QSocketNotifier>(sock->Fd, QSocketNotifier::Write);
                QObject::connect(sock->WriteNotifier.get(), &QSocketNotifier::activated, Context(),
                                 [S] { Evaluate(S); });
            }
            Evaluate(S);
        }
        return Fail(code);
    }
    return static_cast<int>(n);
}

// A result of 0 for a non-zero Length means that the peer has ended the stream. With TLS that
// takes the step tsClosed; other stops become WSAEWOULDBLOCK or WSAECONNRESET.
int recv(SOCKET S, char* Buffer, int Length, int Flags) {
    if (!Started())
        return SOCKET_ERROR;
    TSocket* sock = Find(S);
    if (!sock)
        return Fail(WSAENOTSOCK);
    if (Length < 0 || (!Buffer && Length > 0))
        return Fail(WSAEFAULT);
    if (!sock->Connected)
        return Fail(WSAENOTCONN);
    if (sock->Tls) {
        // The starting value makes a read before the handshake is complete end as WSAECONNRESET.
        TTlsSession::TStep step = TTlsSession::tsFailed;
        const long n = sock->Tls->Established() ? sock->Tls->Receive(Buffer, static_cast<std::size_t>(Length),
                                                                     (Flags & MSG_PEEK) != 0, step)
                                                : 0;
        sock->ReadReported = false;
        Evaluate(S);
        if (n > 0 || Length == 0 || step == TTlsSession::tsClosed)
            return static_cast<int>(n);
        return Fail(step == TTlsSession::tsWantRead || step == TTlsSession::tsWantWrite ? WSAEWOULDBLOCK
                                                                                        : WSAECONNRESET);
    }
    const long n = px::Receive(sock->Fd, Buffer, static_cast<std::size_t>(Length), (Flags & MSG_PEEK) != 0,
                               (Flags & MSG_OOB) != 0);
    // Saved first, because Evaluate makes socket calls of its own.
    const int error = n < 0 ? px::LastErrno() : 0;
    // Every receive re-enables FD_READ; data still waiting is announced again.
    sock->ReadReported = false;
    Evaluate(S);
    if (n < 0)
        return Fail(px::WinsockError(error));
    return static_cast<int>(n);
}

// Sets up the session without exchanging a byte; the caller goes on with TlsHandshake. A failure
// to prepare TLS does not show here but in the first handshake step. The descriptor stays owned by
// the socket entry.
int StartTls(SOCKET S, const char* HostName, const char* CAFile) {
    if (!Started())
        return SOCKET_ERROR;
    TSocket* sock = Find(S);
    if (!sock)
        return Fail(WSAENOTSOCK);
    if (!sock->Connected)
        return Fail(WSAENOTCONN);
    if (sock->Tls)
        return Fail(WSAEISCONN);
    sock->Tls = std::make_unique<TTlsSession>(sock->Fd, HostName ? HostName : "", CAFile ? CAFile : "");
    return 0;
}

// Called again and again while it fails with WSAEWOULDBLOCK. A step consumes socket data as recv
// does, so the read flag is cleared and the server's next bytes bring another FD_READ, the cue for
// the next step. Other failures are explained by TlsError and TlsVerdict, to be asked before
// closesocket discards the session.
int TlsHandshake(SOCKET S) {
    if (!Started())
        return SOCKET_ERROR;
    TSocket* sock = Find(S);
    if (!sock)
        return Fail(WSAENOTSOCK);
    if (!sock->Tls)
        return Fail(WSAEINVAL);
    const TTlsSession::TStep step = sock->Tls->Handshake();
    sock->ReadReported = false;
    Evaluate(S);
    if (step == TTlsSession::tsDone)
        return 0;
    if (step == TTlsSession::tsWantRead || step == TTlsSession::tsWantWrite)
        return Fail(WSAEWOULDBLOCK);
    return Fail(WSAECONNABORTED);
}

std::string TlsError(SOCKET S) {
    TSocket* sock = Find(S);
    return sock && sock->Tls ? sock->Tls->Error() : std::string();
}

// tvNone is also the answer for an unknown handle or a socket without TLS, so it does not prove
// that a session is up; TlsActive tells that.
TTlsVerdict TlsVerdict(SOCKET S, std::string& Detail) {
    TSocket* sock = Find(S);
    Detail = sock && sock->Tls ? sock->Tls->Detail() : std::string();
    return sock && sock->Tls ? sock->Tls->Verdict() : TTlsVerdict::tvNone;
}

bool TlsActive(SOCKET S) {
    TSocket* sock = Find(S);
    return sock && sock->Tls && sock->Tls->Established();
}

int getsockname(SOCKET S, sockaddr* Name, int* NameLen) {
    if (!Started())
        return SOCKET_ERROR;
    TSocket* sock = Find(S);
    if (!sock)
        return Fail(WSAENOTSOCK);
    if (!Name || !NameLen || *NameLen < static_cast<int>(sizeof(sockaddr_in)))
        return Fail(WSAEFAULT);
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    if (px::LocalAddress(sock->Fd, &address, &port) != 0)
        return FailErrno();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = port;
    a.sin_addr.s_addr = address;
    std::memcpy(Name, &a, sizeof a);
    *NameLen = sizeof a;
    return 0;
}

// Replaces the earlier selection as a whole; Events of 0 ends it. The read and accept flags are
// cleared so that data or connections already waiting are announced to the new window.
int WSAAsyncSelect(SOCKET S, HWND Window, UINT Message, long Events) {
    if (!Started())
        return SOCKET_ERROR;
    TSocket* sock = Find(S);
    if (!sock)
        return Fail(WSAENOTSOCK);
    if (Events != 0 && !IsMessageTarget(Window))
        return Fail(WSAEINVAL);
    sock->Window = Events != 0 ? Window : 0;
    sock->Message = Message;
    sock->Events = Events;
    sock->ReadReported = false;
    sock->AcceptReported = false;
    if (sock->Window) {
        if (!sock->ReadNotifier) {
            sock->ReadNotifier = std::make_unique<QSocketNotifier>(sock->Fd, QSocketNotifier::Read);
            QObject::connect(sock->ReadNotifier.get(), &QSocketNotifier::activated, Context(),
                             [S] { Evaluate(S); });
        }
        if (!sock->WriteNotifier) {
            sock->WriteNotifier = std::make_unique<QSocketNotifier>(sock->Fd, QSocketNotifier::Write);
            // A connected socket is writable most of the time, so an armed write notifier would
            // fire without pause. Evaluate switches it on just for a pending connect or a blocked
            // send.
            sock->WriteNotifier->setEnabled(false);
            QObject::connect(sock->WriteNotifier.get(), &QSocketNotifier::activated, Context(),
                             [S] { Evaluate(S); });
        }
        // The timer is connected once per process; a connection for each call would run WatchAll
        // several times per tick.
        static bool watching = false;
        if (!watching) {
            watching = true;
            QObject::connect(CloseWatch(), &QTimer::timeout, Context(), [] { WatchAll(); });
        }
    }
    Evaluate(S);
    return 0;
}

// Returns the task number that the reply message will carry, or 0 with the error set. Name is
// needed during the call, Buffer until the reply.
HANDLE WSAAsyncGetHostByName(HWND Window, UINT Message, const char* Name, char* Buffer, int BufferLength) {
    if (!Started())
        return 0;
    if (!IsMessageTarget(Window)) {
        lastError = WSAEINVAL;
        return 0;
    }
    if (!Name || !Buffer || BufferLength <= 0) {
        lastError = WSAEFAULT;
        return 0;
    }
    const HANDLE task = nextTask++;
    TLookup& lookup = lookups[task];
    lookup.Window = Window;
    lookup.Message = Message;
    lookup.Buffer = Buffer;
    lookup.BufferLength = BufferLength;
    // Answered without Qt, yet still by message, so the caller handles it like any other failed
    // lookup. The reference to the entry must not be used after Answer, which may have erased it.
    if (Name[0] == '\0') {
        Answer(task, WSAHOST_NOT_FOUND, 0);
        return task;
    }
    // Resolved on Qt's lookup threads; the answer comes back through the event loop.
    lookup.QtId = QHostInfo::lookupHost(FromCodePage(Name), Context(),
                                        [task](const QHostInfo& Info) { Complete(task, Info); });
    return task;
}

// Also works when the reply is already queued: with the entry erased, the predicate given by
// Answer turns false. A late result from Qt finds no task and leaves the buffer untouched.
int WSACancelAsyncRequest(HANDLE AsyncTask) {
    if (!Started())
        return SOCKET_ERROR;
    auto it = lookups.find(AsyncTask);
    if (it == lookups.end())
        return Fail(WSAEINVAL);
    if (!it->second.Answered && it->second.QtId >= 0)
        QHostInfo::abortHostLookup(it->second.QtId);
    lookups.erase(it);
    return 0;
}

// Swaps unconditionally, which presumes a little-endian host. Port 80 is 0x0050 and becomes
// 0x5000. Swapping twice restores the value, so ntohs can use the same code.
u_short htons(u_short HostShort) {
    return static_cast<u_short>((HostShort >> 8) | (HostShort << 8));
}
u_short ntohs(u_short NetShort) {
    return htons(NetShort);
}
u_long htonl(u_long HostLong) {
    return ((HostLong & 0xFF) << 24) | ((HostLong & 0xFF00) << 8) | ((HostLong >> 8) & 0xFF00) |
           (HostLong >> 24);
}
u_long ntohl(u_long NetLong) {
    return htonl(NetLong);
}

u_long inet_addr(const char* Text) {
    std::uint32_t address = 0;
    if (!px::ParseAddress(Text, &address))
        return INADDR_NONE;
    return address;
}

int WinsockStartupCount() {
    return startups;
}

} // namespace winsock
