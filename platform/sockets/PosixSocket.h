#pragma once
// The system calls under the Winsock stand-in, behind plain types so that the system's socket
// headers stay out of every other file. Failing calls return -1 and leave errno set.

#include <cstddef>
#include <cstdint>

namespace posixsocket {

// Non-blocking, close-on-exec IPv4 stream socket.
int StreamSocket();
int Close(int Fd);
// Level and name in Winsock's numbering; Value as Winsock passes it (linger: on, seconds).
int SetOption(int Fd, int WsLevel, int WsName, int Value, int Value2);
// Address and port in network byte order.
int Connect(int Fd, std::uint32_t Address, std::uint16_t Port);
int Bind(int Fd, std::uint32_t Address, std::uint16_t Port);
int Listen(int Fd, int Backlog);
int Accept(int Fd, std::uint32_t* Address, std::uint16_t* Port);
int LocalAddress(int Fd, std::uint32_t* Address, std::uint16_t* Port);
// Never raises SIGPIPE, never blocks.
long Send(int Fd, const void* Data, std::size_t Length, bool OutOfBand);
long Receive(int Fd, void* Data, std::size_t Length, bool Peek, bool OutOfBand);
// The socket's pending error (SO_ERROR), cleared by reading it.
int PendingError(int Fd);

enum : unsigned { Readable = 1, Writable = 2, PeerClosed = 4, HangUp = 8, Failed = 16 };
// What the socket shows now, without waiting.
unsigned State(int Fd);
// True when at least one byte is waiting to be read.
bool DataWaiting(int Fd);

// A watch for peers' closes: its descriptor turns readable when a watched socket's peer has
// closed or the connection failed, once per such change (edge-triggered).
int CloseWatchCreate();
int CloseWatchAdd(int Watch, int Fd);
// The watched sockets that changed since the last call, at most Max of them; never waits.
int CloseWatchTake(int Watch, int* Fds, int Max);

// errno to the Winsock error code.
int WinsockError(int Errno);
int LastErrno();

// Dotted IPv4 text (the forms inet_aton takes) to an address in network order; false if not one.
bool ParseAddress(const char* Text, std::uint32_t* Address);
int MaxOpenFiles();

} // namespace posixsocket
