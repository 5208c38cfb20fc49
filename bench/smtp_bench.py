#!/usr/bin/python3
"""Delivery benchmark: one mail with a 50 MB random attachment to an SMTP sink on 127.0.0.1.

Compares, in the same run and in alternating order:
  mailsend              this system's SMTP client, composing and delivering
  base64 | curl         coreutils base64 -w 60 inside a MIME message, piped into curl's SMTP upload
  python email+smtplib  Python's email package composing, smtplib delivering
and prints the median seconds, MB/s and peak memory of each, and each one's time as a ratio of
curl's. Fails when mailsend takes more than half of curl's time or more than 24 MiB of memory.

  smtp_bench [--rounds N] [--size MB]     (run from the build's bench folder, or anywhere)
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
SINK = os.path.join(HERE, "helpers", "smtp_sink")

PYTHON_SENDER = r"""
import smtplib, sys
from email.message import EmailMessage
path, port = sys.argv[1], int(sys.argv[2])
msg = EmailMessage()
msg["From"] = "bench@example.org"
msg["To"] = "sink@example.org"
msg["Subject"] = "bench"
msg.set_content("One attachment.\n")
with open(path, "rb") as f:
    msg.add_attachment(f.read(), maintype="application", subtype="octet-stream", filename="payload.bin")
with smtplib.SMTP("127.0.0.1", port) as s:
    s.send_message(msg)
"""

CURL_SENDER = r"""
set -e
b="====bench-boundary===="
{
  printf 'From: <bench@example.org>\nTo: <sink@example.org>\nSubject: bench\nMime-Version: 1.0\n'
  printf 'Content-Type: multipart/mixed; boundary="%s"\n\n--%s\n' "$b" "$b"
  printf 'Content-Type: text/plain; charset=us-ascii\n\nOne attachment.\n--%s\n' "$b"
  printf 'Content-Type: application/octet-stream; name="payload.bin"\nContent-Transfer-Encoding: base64\n'
  printf 'Content-Disposition: attachment; filename="payload.bin"\n\n'
  base64 -w 60 "$1"
  printf -- '--%s--\n' "$b"
} | curl -s -S --crlf -T - "smtp://127.0.0.1:$2" --mail-from bench@example.org --mail-rcpt sink@example.org
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--size", type=int, default=50, help="attachment size in MB (10^6 bytes)")
    args = parser.parse_args()
    for tool in (MAILSEND, SINK):
        if not os.access(tool, os.X_OK):
            sys.exit("missing %s (build the mailsend and smtp_sink targets first)" % tool)
    for tool in ("curl", "base64"):
        if not shutil.which(tool):
            sys.exit("missing %s" % tool)

    size = args.size * 1000 * 1000
    work = tempfile.mkdtemp(prefix="smtp_bench")
    sink = subprocess.Popen([SINK, "900"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        port = sink.stdout.readline().decode().strip()
        payload = os.path.join(work, "payload.bin")
        with open(payload, "wb") as f:
            for _ in range(size // (1 << 20)):
                f.write(os.urandom(1 << 20))
            f.write(os.urandom(size % (1 << 20)))

        peers = {
            "mailsend": lambda: run_measured(
                [MAILSEND, "--host", "127.0.0.1", "--port", port, "--from", "bench@example.org", "--to",
                 "sink@example.org", "--subject", "bench", "--attach", payload, "--timeout", "60000"]),
            "base64 | curl": lambda: run_measured(["/bin/sh", "-c", CURL_SENDER, "sh", payload, port]),
            "python email+smtplib": lambda: run_measured(["/usr/bin/python3", "-c", PYTHON_SENDER, payload, port]),
        }
        names = list(peers)
        results = {name: [] for name in names}
        # Warm the page cache and every program once, unmeasured.
        for name in names:
            peers[name]()
        for round_ in range(args.rounds):
            order = names[round_ % len(names):] + names[: round_ % len(names)]
            if round_ % 2:
                order.reverse()
            for name in order:
                results[name].append(peers[name]())

        mb = size / 1e6
        print("Delivery of one mail with a %d MB random attachment to a sink on 127.0.0.1, %d rounds"
              % (args.size, args.rounds))
        print("%-22s %10s %10s %14s %12s" % ("sender", "median s", "MB/s", "peak memory", "x curl"))
        base = statistics.median(s for s, _ in results["base64 | curl"])
        medians = {}
        for name in names:
            seconds = statistics.median(s for s, _ in results[name])
            peak = max(m for _, m in results[name])
            medians[name] = (seconds, peak)
            print("%-22s %10.3f %10.1f %11.1f MiB %11.2fx" % (name, seconds, mb / seconds, peak / 2**20,
                                                              seconds / base))
        return 0 if meets_goals(medians, 0.5, 24) else 1
    finally:
        stop_sink(sink)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
