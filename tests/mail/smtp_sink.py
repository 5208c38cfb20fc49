"""A real SMTP server for the composer's tests: aiosmtpd on 127.0.0.1.

usage: smtp_sink.py OUTDIR PORT LIFETIME_SECONDS

Listens on PORT (0 picks a free one), prints "PORT <n>" once it accepts connections, saves
every received message as OUTDIR/<n>.eml with its envelope in OUTDIR/<n>.json, and stops by
itself after LIFETIME_SECONDS or as soon as a file OUTDIR/stop appears.
"""

import json
import os
import socket
import sys
import time

from aiosmtpd.controller import Controller


class Saver:
    def __init__(self, outdir):
        self.outdir = outdir
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.outdir, str(self.count))
        with open(base + ".eml.part", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        with open(base + ".json", "w") as f:
            json.dump({"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos}, f)
        os.replace(base + ".eml.part", base + ".eml")
        return "250 Message accepted"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    outdir, port, lifetime = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    lifetime = min(lifetime, 300.0)
    if port == 0:
        port = free_port()
    controller = Controller(Saver(outdir), hostname="127.0.0.1", port=port)
    controller.start()
    try:
        print("PORT", port, flush=True)
        deadline = time.monotonic() + lifetime
        stop_file = os.path.join(outdir, "stop")
        while time.monotonic() < deadline and not os.path.exists(stop_file):
            time.sleep(0.05)
    finally:
        controller.stop()


if __name__ == "__main__":
    main()
