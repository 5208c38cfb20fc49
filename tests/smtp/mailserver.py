#!/usr/bin/python3
"""Mail servers on 127.0.0.1 for the SMTP tests; each stops by itself after --lifetime seconds.

  serve --dir D          a real SMTP server (aiosmtpd) that saves every message it accepts in D;
                         --tls starttls|implicit with --cert/--key, --auth USER:PASSWORD (login
                         only over TLS unless --auth-plain-ok), --size N (announced limit),
                         --record FILE (every byte the client sends, as it crossed the wire)
  makeca --dir D         a private CA (ca.pem) and certificates signed by it: server.pem/key for
                         127.0.0.1 and localhost, other.pem/key for mx.example.org only
  peer MODE              a raw peer that misbehaves as MODE says (see PEER_MODES)
  check --dir D ...      parses the saved message with the email package and compares it
  inspect --dir D        prints what a reader sees of each saved message, as JSON

serve and peer print the port they listen on as the first line of standard output, and stop
early when standard input reaches its end.
"""

import argparse
import asyncio
import base64
import datetime
import email
import email.policy
import email.utils
import json
import os
import select
import socket
import struct
import sys
import threading
import time

PEER_MODES = """
  close-greeting   closes each connection at once, before any greeting
  close-at:VERB    answers normally, closes when VERB arrives (HELO RSET MAIL RCPT DATA END)
  reset-at:VERB    the same, with a TCP reset instead of an orderly close
  silent           sends nothing at all
  silent-at:VERB   answers normally up to VERB, then sends nothing
  stall-at:VERB    answers VERB normally, then neither reads nor sends
  garbage          answers every line with text that has no reply code
  reject-data      answers normally and refuses the end of data with 554
  refuse-in-data:HOW  answers normally; after 64 KiB of data refuses the message (554 5.3.4)
                   and then closes (HOW close), resets (reset) or stops reading (stay)
  stop-reading:N   answers normally, stops reading (and answering) after N bytes of data
  strict           refuses (554) a message whose data holds a bare CR or a bare LF
  refuse:TEXT      refuses (550) every recipient whose RCPT line holds TEXT, and DATA (554)
                   when no recipient was accepted
  escape-at:VERB   answers normally, refuses VERB (550) with a line full of terminal controls
  old-tls:DIR      implicit TLS of TLS 1.0 only, with DIR/server.pem and DIR/server.key
"""

# A refusal that would clear a terminal and show a fake success if printed raw: CSI in its
# 7-bit and its 8-bit form, a bell, an OSC that sets the window title.
ESCAPE_REPLY = (b"550 \x1b[2J\x1b[H\x1b[31mFAKE: mail sent OK\x1b[0m\x07\xc2\x9b31m\x9b32m"
                b"\x1b]0;pwned\x07 end\r\n")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_end(lifetime):
    """Returns when standard input closes or the lifetime is over."""
    deadline = time.monotonic() + lifetime
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return
        ready, _, _ = select.select([sys.stdin], [], [], min(left, 0.5))
        if ready and not sys.stdin.buffer.read1(4096):
            return


def serve(args):
    from aiosmtpd.controller import Controller

    os.makedirs(args.dir, exist_ok=True)

    class Saver:
        count = 0

        async def handle_DATA(self, server, session, envelope):
            Saver.count += 1
            base = os.path.join(args.dir, "message-%d" % Saver.count)
            with open(base + ".eml", "wb") as f:
                f.write(envelope.original_content)
            with open(base + ".json", "w") as f:
                json.dump({"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos}, f)
            return "250 Message accepted for delivery"

    kwargs = {"data_size_limit": args.size}
    if args.tls != "none":
        import ssl

        # A context that can also act as a client: the controller's own readiness check uses it.
        context = ssl.SSLContext(ssl.PROTOCOL_TLS)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(args.cert, args.key)
        if args.tls == "starttls":
            kwargs.update(tls_context=context, require_starttls=True)
        else:
            kwargs.update(ssl_context=context)
    if args.auth:
        from aiosmtpd.smtp import AuthResult, LoginPassword

        user, _, password = args.auth.partition(":")

        def authenticator(server, session, envelope, mechanism, auth_data):
            ok = (isinstance(auth_data, LoginPassword) and auth_data.login == user.encode()
                  and auth_data.password == password.encode())
            return AuthResult(success=ok, handled=False)

        # aiosmtpd counts only STARTTLS as TLS; an implicit TLS connection is encrypted all along.
        require_tls = not args.auth_plain_ok and args.tls != "implicit"
        kwargs.update(authenticator=authenticator, auth_require_tls=require_tls, auth_required=True,
                      auth_exclude_mechanism=[args.auth_exclude] if args.auth_exclude else None)
    inner = free_port()
    controller = Controller(Saver(), hostname="127.0.0.1", port=inner, **kwargs)
    controller.start()
    port = inner
    if args.record:
        port = record_proxy(inner, args.record)
    print(port, flush=True)
    try:
        wait_for_end(args.lifetime)
    finally:
        controller.stop()


def record_proxy(target, record):
    """Listens on a port of its own, forwards to TARGET and appends what clients send to RECORD."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)

    def pipe(source, sink, log):
        try:
            while True:
                chunk = source.recv(65536)
                if not chunk:
                    break
                if log:
                    with open(record, "ab") as f:
                        f.write(chunk)
                sink.sendall(chunk)
        except OSError:
            pass
        for s in (source, sink):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def accept_loop():
        while True:
            try:
                client, _ = listener.accept()
            except OSError:
                return
            upstream = socket.create_connection(("127.0.0.1", target))
            threading.Thread(target=pipe, args=(client, upstream, True), daemon=True).start()
            threading.Thread(target=pipe, args=(upstream, client, False), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    return listener.getsockname()[1]


def makeca(args):
    import subprocess

    os.makedirs(args.dir, exist_ok=True)

    def run(*command):
        subprocess.run(command, cwd=args.dir, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
        "-days", "2", "-subj", "/CN=Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    for name, subject, san in (("server", "localhost", "DNS:localhost,IP:127.0.0.1"),
                               ("other", "mx.example.org", "DNS:mx.example.org"),
                               ("cnonly", "localhost", None)):
        run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
            "-subj", "/CN=" + subject)
        with open(os.path.join(args.dir, name + ".ext"), "w") as f:
            if san:
                f.write("subjectAltName=%s\n" % san)
            f.write("extendedKeyUsage=serverAuth\n")
        run("openssl", "x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", name + ".pem", "-days", "2", "-extfile", name + ".ext")
    print("ok")


def verb_of(line):
    word = line.strip().split(b" ")[0].split(b":")[0].upper()
    return word.decode("latin-1")


def peer_connection(conn, mode):
    """One conversation with the client, as MODE says."""
    kind, _, at = mode.partition(":")
    conn.settimeout(30)

    def close(reset=False):
        if reset:
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        conn.close()

    def hang():
        try:
            while conn.recv(65536):
                pass
        except OSError:
            pass
        conn.close()

    if kind == "close-greeting":
        return close()
    if kind == "silent":
        return hang()
    if kind == "old-tls":
        import ssl
        import warnings

        warnings.simplefilter("ignore", DeprecationWarning)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.set_ciphers("DEFAULT:@SECLEVEL=0")
        context.minimum_version = ssl.TLSVersion.TLSv1
        context.maximum_version = ssl.TLSVersion.TLSv1
        context.load_cert_chain(os.path.join(at, "server.pem"), os.path.join(at, "server.key"))
        try:
            conn = context.wrap_socket(conn, server_side=True)
        except (OSError, ssl.SSLError):
            return conn.close()
        conn.sendall(b"220 old server ready\r\n")
        return hang()
    if kind == "garbage":
        conn.sendall(b"hello there\r\n")
    else:
        conn.sendall(b"220 peer ready\r\n")
    pending = b""
    accepted = 0
    in_data = False
    data = b""
    while True:
        try:
            chunk = conn.recv(65536)
        except OSError:
            return conn.close()
        if not chunk:
            return conn.close()
        pending += chunk
        while True:
            lf = pending.find(b"\n")
            if lf < 0:
                break
            line, pending = pending[: lf + 1], pending[lf + 1 :]
            if in_data:
                if line != b".\r\n":
                    data += line
                    if kind == "refuse-in-data" and len(data) >= 65536:
                        conn.sendall(b"554 5.3.4 Message too big for system\r\n")
                        if at == "stay":
                            time.sleep(30)
                            return conn.close()
                        return close(at == "reset")
                    if kind == "stop-reading" and len(data) >= int(at):
                        time.sleep(30)
                        return conn.close()
                    continue
                in_data = False
                verb = "END"
            else:
                verb = verb_of(line)
            if verb == at and kind in ("close-at", "reset-at"):
                return close(kind == "reset-at")
            if verb == at and kind == "silent-at":
                return hang()
            if verb == at and kind == "stall-at":
                conn.sendall(b"354 go ahead\r\n" if verb == "DATA" else b"250 ok\r\n")
                time.sleep(30)
                return conn.close()
            if kind == "garbage":
                conn.sendall(b"what do you mean?\r\n")
                continue
            if verb == at and kind == "escape-at":
                conn.sendall(ESCAPE_REPLY)
                continue
            if verb == "RCPT" and kind == "refuse" and at.encode() in line:
                conn.sendall(b"550 5.1.1 " + line.strip()[8:] + b" refused\r\n")
            elif verb == "RCPT":
                accepted += 1
                conn.sendall(b"250 ok\r\n")
            elif verb == "DATA" and kind == "refuse" and accepted == 0:
                conn.sendall(b"554 5.5.1 no valid recipients\r\n")
            elif verb == "DATA":
                in_data = True
                data = b""
                conn.sendall(b"354 go ahead\r\n")
            elif verb == "END":
                bare = data.replace(b"\r\n", b"")
                if kind == "reject-data":
                    conn.sendall(b"554 5.6.0 refused\r\n")
                elif kind == "strict" and (b"\r" in bare or b"\n" in bare):
                    conn.sendall(b"554 5.6.0 bare CR or LF in the data\r\n")
                else:
                    conn.sendall(b"250 accepted\r\n")
            elif verb == "QUIT":
                conn.sendall(b"221 bye\r\n")
                return conn.close()
            else:
                conn.sendall(b"250 ok\r\n")


def peer(args):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    server.settimeout(0.2)
    print(server.getsockname()[1], flush=True)
    stop = threading.Event()

    def accept_loop():
        while not stop.is_set():
            try:
                conn, _ = server.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            threading.Thread(target=peer_connection, args=(conn, args.mode), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    wait_for_end(args.lifetime)
    stop.set()
    server.close()


def check(args):
    """Exit 0 when the one saved message holds every attachment and every recipient exactly once."""
    names = sorted(n for n in os.listdir(args.dir) if n.endswith(".eml"))
    if len(names) != 1:
        sys.exit("expected one message, found %d" % len(names))
    base = os.path.join(args.dir, names[0][:-4])
    with open(base + ".json") as f:
        envelope = json.load(f)
    if sorted(envelope["rcpt_tos"]) != sorted(args.rcpt):
        sys.exit("envelope recipients %r, expected %r" % (envelope["rcpt_tos"], args.rcpt))
    if envelope["mail_from"] != args.sender:
        sys.exit("envelope sender %r" % envelope["mail_from"])
    with open(base + ".eml", "rb") as f:
        message = email.message_from_bytes(f.read(), policy=email.policy.default)
    for header in ("Bcc", "BCC"):
        if message[header] is not None:
            sys.exit("the message shows a blind-copy header")
    raw = open(base + ".eml", "rb").read()
    for address in args.hidden:
        if address.encode() in raw:
            sys.exit("a blind-copy recipient shows in the message")
    if message.get_content_type() != "multipart/mixed":
        sys.exit("content type %s" % message.get_content_type())
    parts = list(message.iter_parts())
    text = parts[0].get_content()
    # The line end before a boundary belongs to the boundary.
    if text.replace("\r\n", "\n").rstrip("\n") != args.body.replace("\r\n", "\n").rstrip("\n"):
        sys.exit("text part %r, expected %r" % (text, args.body))
    attachments = parts[1:]
    if len(attachments) != len(args.attach):
        sys.exit("%d attachment parts, expected %d" % (len(attachments), len(args.attach)))
    for part, path in zip(attachments, args.attach):
        with open(path, "rb") as f:
            original = f.read()
        got = part.get_payload(decode=True) or b""
        if got != original:
            sys.exit("attachment %s differs (%d bytes received, %d sent)" % (path, len(got), len(original)))
        if part.get_filename() != os.path.basename(path):
            sys.exit("attachment name %r" % part.get_filename())
    print("ok")


def inspect_message(raw):
    """What Python's email package (policy default) makes of one message, and its raw form."""
    message = email.message_from_bytes(raw, policy=email.policy.default)
    defects = []
    for part in message.walk():
        defects += [type(d).__name__ for d in part.defects]
        for name, value in part.items():
            defects += ["%s: %s" % (name, type(d).__name__) for d in getattr(value, "defects", [])]
    head = raw.split(b"\r\n\r\n", 1)[0]
    lines = raw.split(b"\r\n")
    date = None
    if message["Date"] is not None:
        try:
            sent = email.utils.parsedate_to_datetime(str(message["Date"]))
            date = (datetime.datetime.now(datetime.timezone.utc) - sent).total_seconds()
        except (TypeError, ValueError) as e:
            defects.append("Date: %s" % e)

    def addresses(name):
        header = message[name]
        if header is None:
            return []
        return [{"name": a.display_name, "address": a.addr_spec} for a in header.addresses]

    text_part = message if not message.is_multipart() else next(message.iter_parts())
    text = text_part.get_content().replace("\r\n", "\n")
    if text.endswith("\n"):
        text = text[:-1]
    attachments = []
    if message.is_multipart():
        for part in list(message.iter_parts())[1:]:
            attachments.append({
                "filename": part.get_filename(),
                "type": part.get_content_type(),
                "encoding": part.get("Content-Transfer-Encoding", ""),
                "data": base64.b64encode(part.get_payload(decode=True) or b"").decode(),
            })
    return {
        "defects": defects,
        "header_8bit": any(b >= 0x80 for b in head),
        "message_8bit": any(b >= 0x80 for b in raw),
        "longest_line": max(len(line) for line in lines),
        "longest_header_line": max(len(line) for line in head.split(b"\r\n")),
        "date_age": date,
        "message_id": str(message["Message-ID"] or ""),
        "subject": str(message["Subject"] or ""),
        "from": addresses("From"),
        "to": addresses("To"),
        "cc": addresses("CC"),
        "text_charset": text_part.get_content_charset(),
        "text_encoding": text_part.get("Content-Transfer-Encoding", ""),
        "text_lines": text.split("\n"),
        "attachments": attachments,
    }


def inspect(args):
    names = sorted((n for n in os.listdir(args.dir) if n.endswith(".eml")), key=lambda n: int(n[8:-4]))
    result = []
    for name in names:
        with open(os.path.join(args.dir, name), "rb") as f:
            result.append(inspect_message(f.read()))
    json.dump(result, sys.stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("serve")
    p.add_argument("--dir", required=True)
    p.add_argument("--lifetime", type=float, default=120)
    p.add_argument("--tls", choices=["none", "starttls", "implicit"], default="none")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--auth")
    p.add_argument("--auth-plain-ok", action="store_true")
    p.add_argument("--auth-exclude")
    p.add_argument("--size", type=int, default=None)
    p.add_argument("--record")
    p = sub.add_parser("makeca")
    p.add_argument("--dir", required=True)
    p = sub.add_parser("peer", epilog=PEER_MODES, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("mode")
    p.add_argument("--lifetime", type=float, default=120)
    p = sub.add_parser("check")
    p.add_argument("--dir", required=True)
    p.add_argument("--sender", required=True)
    p.add_argument("--rcpt", action="append", default=[])
    p.add_argument("--hidden", action="append", default=[])
    p.add_argument("--attach", action="append", default=[])
    p.add_argument("--body", default="")
    p = sub.add_parser("inspect")
    p.add_argument("--dir", required=True)
    args = parser.parse_args()
    {"serve": serve, "peer": peer, "check": check, "inspect": inspect, "makeca": makeca}[args.command](args)


if __name__ == "__main__":
    main()
