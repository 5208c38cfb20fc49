#pragma once
// Winsock's error codes, in one table: the constant's name, its code, the POSIX errors that map
// to it (0: none) and its text. Expand it with a macro X(Name, Code, Errno, OtherErrno, Text);
// the errno columns name <cerrno>'s macros, so only expansions that use them need that header.
// EPIPE: the peer has gone; Winsock reports a reset there.

// clang-format off
#define WEB_WINSOCK_ERRORS(X) \
    X(WSAEINTR, 10004, EINTR, 0, "Interrupted system call") \
    X(WSAEBADF, 10009, EBADF, 0, "Bad file number") \
    X(WSAEACCES, 10013, EACCES, EPERM, "Permission denied") \
    X(WSAEFAULT, 10014, EFAULT, 0, "Bad address") \
    X(WSAEINVAL, 10022, EINVAL, 0, "Invalid argument") \
    X(WSAEMFILE, 10024, EMFILE, ENFILE, "Too many open files") \
    X(WSAEWOULDBLOCK, 10035, EAGAIN, EINPROGRESS, "Operation would block") \
    X(WSAEINPROGRESS, 10036, 0, 0, "Operation now in progress") \
    X(WSAEALREADY, 10037, EALREADY, 0, "Operation already in progress") \
    X(WSAENOTSOCK, 10038, ENOTSOCK, 0, "Socket operation on non-socket") \
    X(WSAEDESTADDRREQ, 10039, EDESTADDRREQ, 0, "Destination address required") \
    X(WSAEMSGSIZE, 10040, EMSGSIZE, 0, "Message too long") \
    X(WSAEPROTOTYPE, 10041, EPROTOTYPE, 0, "Wrong protocol type for socket") \
    X(WSAENOPROTOOPT, 10042, ENOPROTOOPT, 0, "Bad protocol option") \
    X(WSAEPROTONOSUPPORT, 10043, EPROTONOSUPPORT, 0, "Protocol not supported") \
    X(WSAESOCKTNOSUPPORT, 10044, ESOCKTNOSUPPORT, 0, "Socket type not supported") \
    X(WSAEOPNOTSUPP, 10045, EOPNOTSUPP, 0, "Operation not supported on socket") \
    X(WSAEPFNOSUPPORT, 10046, EPFNOSUPPORT, 0, "Protocol family not supported") \
    X(WSAEAFNOSUPPORT, 10047, EAFNOSUPPORT, 0, "Address family not supported by protocol family") \
    X(WSAEADDRINUSE, 10048, EADDRINUSE, 0, "Address already in use") \
    X(WSAEADDRNOTAVAIL, 10049, EADDRNOTAVAIL, 0, "Can't assign requested address") \
    X(WSAENETDOWN, 10050, ENETDOWN, 0, "Network is down") \
    X(WSAENETUNREACH, 10051, ENETUNREACH, 0, "Network is unreachable") \
    X(WSAENETRESET, 10052, ENETRESET, 0, "Network dropped connection or reset") \
    X(WSAECONNABORTED, 10053, ECONNABORTED, 0, "Software caused connection abort") \
    X(WSAECONNRESET, 10054, ECONNRESET, EPIPE, "Connection reset by peer") \
    X(WSAENOBUFS, 10055, ENOBUFS, ENOMEM, "No buffer space available") \
    X(WSAEISCONN, 10056, EISCONN, 0, "Socket is already connected") \
    X(WSAENOTCONN, 10057, ENOTCONN, 0, "Socket is not connected") \
    X(WSAESHUTDOWN, 10058, ESHUTDOWN, 0, "Can't send after socket shutdown") \
    X(WSAETOOMANYREFS, 10059, ETOOMANYREFS, 0, "Too many references, can't splice") \
    X(WSAETIMEDOUT, 10060, ETIMEDOUT, 0, "Connection timed out") \
    X(WSAECONNREFUSED, 10061, ECONNREFUSED, 0, "Connection refused") \
    X(WSAELOOP, 10062, ELOOP, 0, "Too many levels of symbolic links") \
    X(WSAENAMETOOLONG, 10063, ENAMETOOLONG, 0, "File name too long") \
    X(WSAEHOSTDOWN, 10064, EHOSTDOWN, 0, "Host is down") \
    X(WSAEHOSTUNREACH, 10065, EHOSTUNREACH, 0, "No route to Host") \
    X(WSAENOTEMPTY, 10066, ENOTEMPTY, 0, "Directory not empty") \
    X(WSAEPROCLIM, 10067, 0, 0, "Too many processes") \
    X(WSAEUSERS, 10068, EUSERS, 0, "Too many users") \
    X(WSAEDQUOT, 10069, EDQUOT, 0, "Disc quota exceeded") \
    X(WSAESTALE, 10070, ESTALE, 0, "Stale NFS file handle") \
    X(WSAEREMOTE, 10071, EREMOTE, 0, "Too many levels of remote in path") \
    X(WSASYSNOTREADY, 10091, 0, 0, "Network subsystem is unavailable") \
    X(WSAVERNOTSUPPORTED, 10092, 0, 0, "Incompatible version of WINSOCK.DLL") \
    X(WSANOTINITIALISED, 10093, 0, 0, "Successful WSAStartup not yet performed") \
    X(WSAHOST_NOT_FOUND, 11001, 0, 0, "Host not found") \
    X(WSATRY_AGAIN, 11002, 0, 0, "Non-Authoritative Host not found") \
    X(WSANO_RECOVERY, 11003, 0, 0, "Non-Recoverable error: FORMERR, REFUSED, NOTIMP") \
    X(WSANO_DATA, 11004, 0, 0, "Valid name, no data record of requested type")
// clang-format on
