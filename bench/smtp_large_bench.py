#!/usr/bin/python3
"""A 1 GiB attachment: mailsend's peak memory, and the bytes as a real SMTP server received them.

Sends one mail with a 1 GiB random attachment to aiosmtpd on 127.0.0.1 (which takes messages of
any size), decodes the attachment there and compares its SHA-256 with the file's. Prints the
time and mailsend's peak memory; fails when the bytes differ or the peak passes 64 MiB.

  smtp_large_bench [--size MiB]
"""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "helpers"))
from bench_measure import run_measured, stop_sink  # noqa: E402
MAILSEND = os.path.join(HERE, "..", "tools", "mailsend", "mailsend")

SINK = r"""
import asyncio, binascii, email.parser, email.policy, hashlib, sys
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP


class Handler:
    async def handle_DATA(self, server, session, envelope):
        data = envelope.original_content
        boundary = data.split(b'boundary="', 1)[1].split(b'"', 1)[0]
        parts = data.split(b"--" + boundary)
        digest = "none"
        for part in parts:
            if b"Content-Transfer-Encoding: base64" in part[:1000] and b"attachment" in part[:1000]:
                text = part.split(b"\r\n\r\n", 1)[1]
                digest = hashlib.sha256(binascii.a2b_base64(text)).hexdigest()
        print(digest, flush=True)
        return "250 OK"


class Server(SMTP):
    def __init__(self, handler, **kwargs):
        super().__init__(handler, data_size_limit=None, **kwargs)


class Big(Controller):
    def factory(self):
        return Server(self.handler, hostname="sink", timeout=600)


import socket
with socket.socket() as s:
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
controller = Big(Handler(), hostname="127.0.0.1", port=port, ready_timeout=30)
controller.start()
print(port, flush=True)
sys.stdin.read()
controller.stop()
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--size", type=int, default=1024, help="attachment size in MiB")
    args = parser.parse_args()
    if not os.access(MAILSEND, os.X_OK):
        sys.exit("missing %s (build mailsend first)" % MAILSEND)
    size = args.size * 2**20
    work = tempfile.mkdtemp(prefix="smtp_large_bench")
    sink = None
    try:
        payload = os.path.join(work, "payload.bin")
        digest = hashlib.sha256()
        with open(payload, "wb") as f:
            for _ in range(args.size):
                block = os.urandom(2**20)
                digest.update(block)
                f.write(block)
        sink = subprocess.Popen(["/usr/bin/python3", "-c", SINK], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        port = sink.stdout.readline().decode().strip()
        seconds, peak = run_measured(
            [MAILSEND, "--host", "127.0.0.1", "--port", port, "--from", "bench@example.org", "--to",
             "sink@example.org", "--subject", "large", "--attach", payload, "--timeout", "600000"])
        received = sink.stdout.readline().decode().strip()
        same = received == digest.hexdigest()
        lean = peak <= 64 * 2**20
        print("Delivery of one mail with a %d MiB random attachment to aiosmtpd on 127.0.0.1" % args.size)
        print("mailsend: %.1f s (the server's own reading included), peak memory %.1f MiB" % (seconds, peak / 2**20))
        print("attachment as received: %s" % ("the same bytes (SHA-256)" if same else "DIFFERENT: " + received))
        print("goal: mailsend peak memory at most 64 MiB: %s" % ("met" if lean else "MISSED"))
        return 0 if same and lean else 1
    finally:
        if sink:
            stop_sink(sink)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
