#pragma once
// Windows Sockets 1.1 in asynchronous message mode, over POSIX non-blocking sockets and the
// application's event loop. Names, values and record layouts are Winsock's, in namespace
// winsock. The system's socket headers may come before or after this one: names they define
// as macros (AF_INET, SOL_SOCKET, htons, ...) keep the system's meaning outside this header.
//
// Notifications follow Winsock's rules: FD_CONNECT once, its error in the high word of lParam;
// FD_READ once until the next recv; FD_ACCEPT once until the next accept; FD_CLOSE once when
// the peer has closed (also while unread data is waiting). Notifications still queued for a
// socket that has been closed are dropped. Host lookups run off the event loop and report to
// the target with the reply's error in the high word.

#include "platform/sockets/MessageTarget.h"
#include "platform/sockets/TlsSession.h"
#include "platform/sockets/WinsockErrors.h"

#include <cstdint>
#include <string>

// Names the system's headers may have made macros are declared here as Winsock's.
#pragma push_macro("AF_INET")
#undef AF_INET
#pragma push_macro("SOCK_STREAM")
#undef SOCK_STREAM
#pragma push_macro("IPPROTO_TCP")
#undef IPPROTO_TCP
#pragma push_macro("INADDR_ANY")
#undef INADDR_ANY
#pragma push_macro("INADDR_NONE")
#undef INADDR_NONE
#pragma push_macro("SOL_SOCKET")
#undef SOL_SOCKET
#pragma push_macro("SO_REUSEADDR")
#undef SO_REUSEADDR
#pragma push_macro("SO_KEEPALIVE")
#undef SO_KEEPALIVE
#pragma push_macro("SO_LINGER")
#undef SO_LINGER
#pragma push_macro("TCP_NODELAY")
#undef TCP_NODELAY
#pragma push_macro("MSG_OOB")
#undef MSG_OOB
#pragma push_macro("MSG_PEEK")
#undef MSG_PEEK
#pragma push_macro("htons")
#undef htons
#pragma push_macro("ntohs")
#undef ntohs
#pragma push_macro("htonl")
#undef htonl
#pragma push_macro("ntohl")
#undef ntohl

namespace winsock {

using SOCKET = std::uintptr_t; // full width; never reused while the process runs
using HANDLE = std::uintptr_t;
using u_short = std::uint16_t;
using u_long = std::uint32_t;

constexpr SOCKET INVALID_SOCKET = ~static_cast<SOCKET>(0);
constexpr int SOCKET_ERROR = -1;

constexpr int AF_INET = 2;
constexpr int SOCK_STREAM = 1;
constexpr int IPPROTO_TCP = 6;
constexpr u_long INADDR_ANY = 0;
constexpr u_long INADDR_NONE = 0xFFFFFFFF;

constexpr int SOL_SOCKET = 0xFFFF;
constexpr int SO_REUSEADDR = 0x0004;
constexpr int SO_KEEPALIVE = 0x0008;
constexpr int SO_LINGER = 0x0080;
constexpr int TCP_NODELAY = 0x0001;

constexpr int MSG_OOB = 1;
constexpr int MSG_PEEK = 2;

constexpr long FD_READ = 0x01;
constexpr long FD_WRITE = 0x02;
constexpr long FD_OOB = 0x04;
constexpr long FD_ACCEPT = 0x08;
constexpr long FD_CONNECT = 0x10;
constexpr long FD_CLOSE = 0x20;

constexpr int WSABASEERR = 10000;
#define WEB_WINSOCK_CONSTANT(Name, Code, Errno, OtherErrno, Text) constexpr int Name = Code;
WEB_WINSOCK_ERRORS(WEB_WINSOCK_CONSTANT)
#undef WEB_WINSOCK_CONSTANT

// One row of the error table; nullptr for a code outside it.
struct TWinsockError {
    int Code;
    const char* Name;
    const char* Text;
};
const TWinsockError* FindWinsockError(int Code);

constexpr int WSADESCRIPTION_LEN = 256;
constexpr int WSASYS_STATUS_LEN = 128;
constexpr int MAXGETHOSTSTRUCT = 1024;

struct WSADATA {
    std::uint16_t wVersion;
    std::uint16_t wHighVersion;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
    std::uint16_t iMaxSockets;
    std::uint16_t iMaxUdpDg;
    char* lpVendorInfo;
};

struct in_addr {
    u_long s_addr; // network byte order
};

struct sockaddr {
    u_short sa_family;
    char sa_data[14];
};

struct sockaddr_in {
    std::int16_t sin_family;
    u_short sin_port; // network byte order
    in_addr sin_addr;
    char sin_zero[8];
};
static_assert(sizeof(sockaddr_in) == 16);

// Winsock 1.1's linger record: 4 bytes.
struct linger {
    u_short l_onoff;
    u_short l_linger;
};
static_assert(sizeof(linger) == 4);

struct hostent {
    char* h_name;
    char** h_aliases;
    std::int16_t h_addrtype;
    std::int16_t h_length;
    char** h_addr_list;
};

constexpr std::uint16_t WSAGETSELECTEVENT(LPARAM LParam) {
    return LOWORD(LParam);
}
constexpr std::uint16_t WSAGETSELECTERROR(LPARAM LParam) {
    return HIWORD(LParam);
}
constexpr std::uint16_t WSAGETASYNCBUFLEN(LPARAM LParam) {
    return LOWORD(LParam);
}
constexpr std::uint16_t WSAGETASYNCERROR(LPARAM LParam) {
    return HIWORD(LParam);
}

int WSAStartup(std::uint16_t VersionRequested, WSADATA* Data);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int Error);

SOCKET socket(int Family, int Type, int Protocol);
int closesocket(SOCKET S);
int setsockopt(SOCKET S, int Level, int OptName, const char* OptVal, int OptLen);
int bind(SOCKET S, const sockaddr* Name, int NameLen);
int listen(SOCKET S, int Backlog);
int connect(SOCKET S, const sockaddr* Name, int NameLen);
SOCKET accept(SOCKET S, sockaddr* Address, int* AddressLen);
int send(SOCKET S, const char* Buffer, int Length, int Flags);
int recv(SOCKET S, char* Buffer, int Length, int Flags);
int getsockname(SOCKET S, sockaddr* Name, int* NameLen);

// Beyond Winsock 1.1: TLS on a connected socket. StartTls prepares it (verification against the
// system's authorities plus CAFile when not empty, HostName matched as a name or an IP address);
// TlsHandshake takes one step: 0 when done, WSAEWOULDBLOCK to call again after waiting,
// WSAECONNABORTED when it failed, with TlsError saying why. From then on send and recv carry
// the bytes through TLS.
int StartTls(SOCKET S, const char* HostName, const char* CAFile);
int TlsHandshake(SOCKET S);
std::string TlsError(SOCKET S);
// The kind of that failure, with OpenSSL's detail.
TTlsVerdict TlsVerdict(SOCKET S, std::string& Detail);
bool TlsActive(SOCKET S);

// Registers the socket for notifications (Message to Window) and makes it non-blocking;
// Events 0 cancels them.
int WSAAsyncSelect(SOCKET S, HWND Window, UINT Message, long Events);
// Starts a lookup; its completion posts Message to Window with WParam = the task handle and
// the reply in LParam (WSAGETASYNCERROR, WSAGETASYNCBUFLEN). The host entry is written
// into Buffer when the result arrives. 0 and WSAGetLastError on failure.
HANDLE WSAAsyncGetHostByName(HWND Window, UINT Message, const char* Name, char* Buffer, int BufferLength);
// Withdraws a lookup: no message follows and the buffer is not touched.
int WSACancelAsyncRequest(HANDLE AsyncTask);

u_short htons(u_short HostShort);
u_short ntohs(u_short NetShort);
u_long htonl(u_long HostLong);
u_long ntohl(u_long NetLong);
// Dotted IPv4 text to an address in network order; INADDR_NONE when the text is not one.
u_long inet_addr(const char* Text);

// Tests: how many WSAStartup calls have not been matched by WSACleanup.
int WinsockStartupCount();

} // namespace winsock

#pragma pop_macro("AF_INET")
#pragma pop_macro("SOCK_STREAM")
#pragma pop_macro("IPPROTO_TCP")
#pragma pop_macro("INADDR_ANY")
#pragma pop_macro("INADDR_NONE")
#pragma pop_macro("SOL_SOCKET")
#pragma pop_macro("SO_REUSEADDR")
#pragma pop_macro("SO_KEEPALIVE")
#pragma pop_macro("SO_LINGER")
#pragma pop_macro("TCP_NODELAY")
#pragma pop_macro("MSG_OOB")
#pragma pop_macro("MSG_PEEK")
#pragma pop_macro("htons")
#pragma pop_macro("ntohs")
#pragma pop_macro("htonl")
#pragma pop_macro("ntohl")
