/*
 * Wraps the system's socket calls and translates between Winsock's numbers and the system's, for
 * options on the way in and for errors on the way out. The functions keep no state of their own:
 * the descriptor is passed in each time and belongs to the caller. After a failed call the reason
 * is in errno, which has to be fetched with LastErrno before another system call overwrites it.
 */
#include "platform/sockets/PosixSocket.h"

#include "platform/sockets/WinsockErrors.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace posixsocket {

namespace {
// Winsock's numbering of the options the stand-in knows.
constexpr int WsSolSocket = 0xFFFF;
constexpr int WsIpprotoTcp = 6;
constexpr int WsSoReuseAddr = 0x0004;
constexpr int WsSoKeepAlive = 0x0008;
constexpr int WsSoLinger = 0x0080;
constexpr int WsTcpNoDelay = 0x0001;

// Both values are stored as they come, with no htons or htonl: on a little-endian machine port 80
// must arrive as 0x5000.
sockaddr_in Ipv4(std::uint32_t Address, std::uint16_t Port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = Port;
    a.sin_addr.s_addr = Address;
    return a;
}
} // namespace

int StreamSocket() {
    return ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
}

int Close(int Fd) {
    return ::close(Fd);
}

int SetOption(int Fd, int WsLevel, int WsName, int Value, int Value2) {
    // Linger is handled apart because it takes a structure, on/off and seconds, where the other
    // options take a single int.
    if (WsLevel == WsSolSocket && WsName == WsSoLinger) {
        const ::linger l{Value != 0 ? 1 : 0, Value2};
        return ::setsockopt(Fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    int level = 0;
    int name = 0;
    if (WsLevel == WsSolSocket && WsName == WsSoReuseAddr) {
        level = SOL_SOCKET;
        name = SO_REUSEADDR;
    } else if (WsLevel == WsSolSocket && WsName == WsSoKeepAlive) {
        level = SOL_SOCKET;
        name = SO_KEEPALIVE;
    } else if (WsLevel == WsIpprotoTcp && WsName == WsTcpNoDelay) {
        level = IPPROTO_TCP;
        name = TCP_NODELAY;
    } else {
        // An unknown option fails the way the system itself would report it, so callers need only
        // one error path.
        errno = ENOPROTOOPT;
        return -1;
    }
    const int v = Value != 0 ? 1 : 0;
    return ::setsockopt(Fd, level, name, &v, sizeof v);
}

// The socket does not block, so a connection still under way also returns -1, with EINPROGRESS in
// errno; that is not a failure.
int Connect(int Fd, std::uint32_t Address, std::uint16_t Port) {
    const sockaddr_in a = Ipv4(Address, Port);
    return ::connect(Fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

int Bind(int Fd, std::uint32_t Address, std::uint16_t Port) {
    const sockaddr_in a = Ipv4(Address, Port);
    return ::bind(Fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

int Listen(int Fd, int Backlog) {
    return ::listen(Fd, Backlog);
}

int Accept(int Fd, std::uint32_t* Address, std::uint16_t* Port) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    // Linux does not pass these flags on from the listening socket, so they are asked for again
    // for each accepted one.
    const int fd = ::accept4(Fd, reinterpret_cast<sockaddr*>(&a), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
        *Address = a.sin_addr.s_addr;
        *Port = a.sin_port;
    }
    return fd;
}

int LocalAddress(int Fd, std::uint32_t* Address, std::uint16_t* Port) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    const int result = ::getsockname(Fd, reinterpret_cast<sockaddr*>(&a), &length);
    if (result == 0) {
        *Address = a.sin_addr.s_addr;
        *Port = a.sin_port;
    }
    return result;
}

long Send(int Fd, const void* Data, std::size_t Length, bool OutOfBand) {
    return ::send(Fd, Data, Length, MSG_NOSIGNAL | MSG_DONTWAIT | (OutOfBand ? MSG_OOB : 0));
}

long Receive(int Fd, void* Data, std::size_t Length, bool Peek, bool OutOfBand) {
    return ::recv(Fd, Data, Length, MSG_DONTWAIT | (Peek ? MSG_PEEK : 0) | (OutOfBand ? MSG_OOB : 0));
}

int PendingError(int Fd) {
    int error = 0;
    socklen_t length = sizeof error;
    // If the query itself fails, for instance on a closed descriptor, its own errno stands in for
    // the socket's error.
    if (::getsockopt(Fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

unsigned State(int Fd) {
    pollfd p{Fd, static_cast<short>(POLLIN | POLLOUT | POLLRDHUP), 0};
    // A failed poll and a socket with nothing to show both give 0.
    if (::poll(&p, 1, 0) <= 0)
        return 0;
    unsigned state = 0;
    if (p.revents & POLLIN)
        state |= Readable;
    if (p.revents & POLLOUT)
        state |= Writable;
    if (p.revents & POLLRDHUP)
        state |= PeerClosed;
    // Hang-up and error bits are reported by poll without being requested, which is why they are
    // missing from the mask above.
    if (p.revents & POLLHUP)
        state |= HangUp;
    if (p.revents & (POLLERR | POLLNVAL))
        state |= Failed;
    return state;
}

bool DataWaiting(int Fd) {
    char byte = 0;
    // Peeking leaves the byte in place for the real read. At the end of the stream recv returns 0,
    // so a closed peer alone does not count as data.
    return ::recv(Fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

int CloseWatchCreate() {
    return ::epoll_create1(EPOLL_CLOEXEC);
}

int CloseWatchAdd(int Watch, int Fd) {
    epoll_event event{};
    event.events = EPOLLRDHUP | EPOLLET; // hang-ups and errors are always reported
    event.data.fd = Fd;
    // Adding a socket that is already watched counts as success, so callers need not remember
    // which ones they added.
    if (::epoll_ctl(Watch, EPOLL_CTL_ADD, Fd, &event) == 0 || errno == EEXIST)
        return 0;
    return -1;
}

int CloseWatchTake(int Watch, int* Fds, int Max) {
    epoll_event events[64];
    // One call takes 64 at most: with 100 changed sockets and Max 200, the first returns 64 and
    // the others stay queued for the next. Max must be above 0, as epoll_wait refuses other values
    // and the result is then 0.
    const int n = ::epoll_wait(Watch, events, std::min(Max, 64), 0);
    for (int i = 0; i < n; ++i)
        Fds[i] = events[i].data.fd;
    return n < 0 ? 0 : n;
}

int WinsockError(int Errno) {
    if (Errno == 0)
        return 0;
// Each row of the table becomes one test, and the first match returns. A 0 in an errno column
// means that there is none.
#define WEB_WINSOCK_FROM_ERRNO(Name, Code, Errno1, Errno2, Text)                                             \
    if ((Errno1 != 0 && Errno == Errno1) || (Errno2 != 0 && Errno == Errno2))                                \
        return Code;
    WEB_WINSOCK_ERRORS(WEB_WINSOCK_FROM_ERRNO)
#undef WEB_WINSOCK_FROM_ERRNO
    // Outside Winsock's table: a code of its own, reported as unknown.
    return 12000 + Errno;
}

int LastErrno() {
    return errno;
}

bool ParseAddress(const char* Text, std::uint32_t* Address) {
    in_addr a{};
    if (!Text || ::inet_aton(Text, &a) == 0)
        return false;
    *Address = a.s_addr;
    return true;
}

int MaxOpenFiles() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 65535;
    // Compared before the cast, so a large limit cannot overflow the int: 1024 stays 1024, 1048576
    // becomes 65535.
    return static_cast<int>(limit.rlim_cur > 65535 ? 65535 : limit.rlim_cur);
}

} // namespace posixsocket
