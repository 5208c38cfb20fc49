#!/usr/bin/python3
"""An IMAP server over TLS that answers its first command and, in the same TCP segment, sends a
TLS record that does not decrypt: the client must still read the answer, then fail.

  broken_record_peer.py CERT KEY   prints the port, serves one connection, ends within 20 s
"""

import socket
import ssl
import sys


def main():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    server.settimeout(20)
    print(server.getsockname()[1], flush=True)
    conn, _ = server.accept()
    conn.settimeout(20)
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = context.wrap_bio(incoming, outgoing, server_side=True)

    def flush():
        if outgoing.pending:
            conn.sendall(outgoing.read())

    def feed():
        data = conn.recv(65536)
        if not data:
            sys.exit(0)
        incoming.write(data)

    while True:
        try:
            tls.do_handshake()
            break
        except ssl.SSLWantReadError:
            flush()
            feed()
    flush()
    tls.write(b"* OK [CAPABILITY IMAP4rev1] ready\r\n")
    flush()
    line = b""
    while not line.endswith(b"\r\n"):
        try:
            line += tls.read(4096)
        except ssl.SSLWantReadError:
            feed()
    tag = line.split(b" ", 1)[0]
    # The answer, then an application data record whose contents are not what was encrypted.
    tls.write(b"* 7 EXISTS\r\n" + tag + b" OK done\r\n")
    answer = outgoing.read()
    conn.sendall(answer + b"\x17\x03\x03\x00\x20" + b"\x5a" * 32)
    try:
        conn.recv(65536)
    except OSError:
        pass
    conn.close()


if __name__ == "__main__":
    main()
