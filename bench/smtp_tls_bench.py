#!/usr/bin/python3
"""Delivery over STARTTLS: one mail with a 50 MB random attachment to a TLS sink on 127.0.0.1.

Compares, in the same run and in alternating order, on the same sink (a sink requiring
STARTTLS that reads the data in large blocks, with a certificate from a private CA made for the run):
  mailsend --security starttls     this system's SMTP client, composing and delivering
  base64 | curl --ssl-reqd         coreutils base64 inside a MIME message, piped into curl
and prints the median seconds, MB/s and peak memory of each, and the ratio to curl. Fails when
mailsend takes more than 0.8 of curl's time or more than 24 MiB of memory.

  smtp_tls_bench [--rounds N] [--size MB]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "helpers"))
from bench_measure import meets_goals, run_measured, stop_sink  # noqa: E402
MAILSEND = os.path.join(HERE, "..", "tools", "mailsend", "mailsend")

CURL_SENDER = r"""
set -e
b="====bench-boundary===="
{
  printf 'From: <bench@example.org>\nTo: <sink@example.org>\nSubject: bench\nMime-Version: 1.0\n'
  printf 'Content-Type: multipart/mixed; boundary="%s"\n\n--%s\n' "$b" "$b"
  printf 'Content-Type: text/plain; charset=us-ascii\n\nOne attachment.\n--%s\n' "$b"
  printf 'Content-Type: application/octet-stream; name="payload.bin"\nContent-Transfer-Encoding: base64\n'
  printf 'Content-Disposition: attachment; filename="payload.bin"\n\n'
  base64 -w 76 "$1"
  printf -- '--%s--\n' "$b"
} | curl -s -S --crlf --ssl-reqd --cacert "$3" -T - "smtp://127.0.0.1:$2" \
    --mail-from bench@example.org --mail-rcpt sink@example.org
"""


def make_ca(work):
    def run(*command):
        subprocess.run(command, cwd=work, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
        "-days", "1", "-subj", "/CN=Bench CA", "-addext", "basicConstraints=critical,CA:TRUE")
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
        "-subj", "/CN=127.0.0.1")
    with open(os.path.join(work, "server.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    run("openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "server.pem", "-days", "1", "-extfile", "server.ext")


SINK = r"""
import os, socket, ssl, sys, threading

# A sink that reads the data in large blocks, so that the server's own per-line work does not
# decide the race (a line-by-line Python server is slower per line than either client).
work = sys.argv[1]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.minimum_version = ssl.TLSVersion.TLSv1_2
context.load_cert_chain(os.path.join(work, "server.pem"), os.path.join(work, "server.key"))


def serve(conn):
    buf = b""
    tls = False

    def line():
        nonlocal buf
        while b"\r\n" not in buf:
            chunk = conn.recv(65536)
            if not chunk:
                raise EOFError
            buf += chunk
        head, _, buf = buf.partition(b"\r\n")
        return head.decode("latin-1").upper()

    conn.sendall(b"220 sink ESMTP\r\n")
    while True:
        cmd = line()
        if cmd.startswith("EHLO"):
            conn.sendall(b"250-sink\r\n250 STARTTLS\r\n" if not tls else b"250-sink\r\n250 8BITMIME\r\n")
        elif cmd.startswith("STARTTLS") and not tls:
            conn.sendall(b"220 go ahead\r\n")
            conn = context.wrap_socket(conn, server_side=True)
            tls, buf = True, b""
        elif not tls and not cmd.startswith(("QUIT", "NOOP", "RSET")):
            conn.sendall(b"530 Must issue a STARTTLS command first\r\n")
        elif cmd.startswith("DATA"):
            conn.sendall(b"354 end with <CRLF>.<CRLF>\r\n")
            tail = b"\r\n" + buf
            while b"\r\n.\r\n" not in tail:
                chunk = conn.recv(65536)
                if not chunk:
                    raise EOFError
                tail = tail[-4:] + chunk
            buf = tail[tail.index(b"\r\n.\r\n") + 5:]
            conn.sendall(b"250 accepted\r\n")
        elif cmd.startswith("QUIT"):
            conn.sendall(b"221 bye\r\n")
            return
        else:
            conn.sendall(b"250 ok\r\n")


def accept(listener):
    while True:
        conn, _ = listener.accept()
        try:
            serve(conn)
        except (EOFError, OSError, ssl.SSLError):
            pass
        finally:
            conn.close()


listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(4)
print(listener.getsockname()[1], flush=True)
threading.Thread(target=accept, args=(listener,), daemon=True).start()
sys.stdin.read()  # until the benchmark closes it
"""


def start_sink(work):
    """A sink requiring STARTTLS, in a process of its own; every message is taken and dropped."""
    sink = subprocess.Popen(["/usr/bin/python3", "-c", SINK, work], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    return sink, sink.stdout.readline().decode().strip()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--size", type=int, default=50, help="attachment size in MB (10^6 bytes)")
    args = parser.parse_args()
    if not os.access(MAILSEND, os.X_OK):
        sys.exit("missing %s (build mailsend first)" % MAILSEND)
    for tool in ("curl", "base64", "openssl"):
        if not shutil.which(tool):
            sys.exit("missing %s" % tool)

    size = args.size * 1000 * 1000
    work = tempfile.mkdtemp(prefix="smtp_tls_bench")
    controller = None
    try:
        make_ca(work)
        ca = os.path.join(work, "ca.pem")
        controller, port = start_sink(work)
        payload = os.path.join(work, "payload.bin")
        with open(payload, "wb") as f:
            for _ in range(size // (1 << 20)):
                f.write(os.urandom(1 << 20))
            f.write(os.urandom(size % (1 << 20)))
        peers = {
            "mailsend": lambda: run_measured(
                [MAILSEND, "--host", "127.0.0.1", "--port", port, "--security", "starttls", "--cafile", ca,
                 "--from", "bench@example.org", "--to", "sink@example.org", "--subject", "bench", "--attach",
                 payload, "--timeout", "120000"]),
            "base64 | curl": lambda: run_measured(["/bin/sh", "-c", CURL_SENDER, "sh", payload, port, ca]),
        }
        names = list(peers)
        results = {name: [] for name in names}
        for name in names:  # warm the page cache and both programs, unmeasured
            peers[name]()
        for round_ in range(args.rounds):
            for name in (names if round_ % 2 == 0 else names[::-1]):
                results[name].append(peers[name]())

        mb = size / 1e6
        print("Delivery over STARTTLS of one mail with a %d MB random attachment, %d rounds" % (args.size, args.rounds))
        print("%-16s %10s %10s %14s" % ("sender", "median s", "MB/s", "peak memory"))
        medians = {}
        for name in names:
            seconds = statistics.median(s for s, _ in results[name])
            peak = max(m for _, m in results[name])
            medians[name] = (seconds, peak)
            print("%-16s %10.3f %10.1f %11.1f MiB" % (name, seconds, mb / seconds, peak / 2**20))
        return 0 if meets_goals(medians, 0.8, 24) else 1
    finally:
        if controller:
            stop_sink(controller)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
