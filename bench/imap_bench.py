#!/usr/bin/python3
"""The message list of a 10,000-message INBOX over TLS, from a real Dovecot on 127.0.0.1.

Fills a Maildir with realistic mail (Hungarian subjects in UTF-8 and ISO-8859-2 encoded words,
half HTML with a tracking pixel, a tenth with a PDF attachment), starts Dovecot from the tests'
fixture, and compares in the same run, in alternating order, after one warm-up that builds
Dovecot's index:
  mailrecv --list INBOX      this system's IMAP client: login, UID SEARCH, UID FETCH of the
                             list items, every row decoded and printed
  Python's imaplib           the same login, search and UID FETCH of the same items
Prints the median wall and CPU seconds of each and their ratio (imaplib's process runs the
whole exchange, as mailrecv's does). Fails when mailrecv takes longer than
imaplib or longer than 1.5 s (the goal for all rows of a 10k folder).

  imap_bench [--rounds N] [--messages N]
"""

import argparse
import imaplib
import json
import os
import random
import shutil
import ssl
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "helpers"))
import dovecot_fixture  # noqa: E402

MAILRECV = os.path.join(HERE, "..", "tools", "mailrecv", "mailrecv")
ITEMS = "(UID FLAGS ENVELOPE BODYSTRUCTURE RFC822.SIZE INTERNALDATE BODY.PEEK[HEADER.FIELDS (References)])"
SUBJECTS = ["Számla 2026/%d", "Árvíztűrő tükörfúrógép %d", "Értesítés: csomagja úton van (%d)",
            "Re: Őszi kirándulás %d", "Heti hírlevél - %d. szám"]
NAMES = ["Kovács Éva", "Szűcs Ödön", "Nagy Ágnes", "Tóth Győző"]


def encoded(text, charset):
    import email.header
    return email.header.Header(text, charset).encode()


def message(i):
    charset = "utf-8" if i % 2 else "iso-8859-2"
    subject = encoded(SUBJECTS[i % len(SUBJECTS)] % i, charset)
    sender = "%s <user%d@example.org>" % (encoded(NAMES[i % len(NAMES)], "utf-8"), i % 97)
    head = ("From: %s\r\nTo: anna@example.org\r\nSubject: %s\r\nDate: %s\r\nMessage-ID: <%d@bench>\r\n"
            "References: <%d@bench>\r\nMIME-Version: 1.0\r\n" % (sender, subject,
                                                                 time.strftime("%a, %d %b %Y %H:%M:%S +0000",
                                                                               time.gmtime(1.7e9 + i * 600)),
                                                                 i, max(i - 1, 0)))
    text = ("Kedves Anna!\r\n\r\nEz a %d. levél, ékezetekkel: őű.\r\n" % i).encode("utf-8")
    if i % 10 == 0:
        pdf = b"%PDF-1.4\n" + bytes(random.getrandbits(8) for _ in range(3000))
        import base64
        body = ("Content-Type: multipart/mixed; boundary=\"b%d\"\r\n\r\n--b%d\r\n"
                "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" % (i, i)).encode()
        body += text + ("\r\n--b%d\r\nContent-Type: application/pdf; name=\"szamla.pdf\"\r\n"
                        "Content-Transfer-Encoding: base64\r\n\r\n" % i).encode()
        body += base64.encodebytes(pdf) + ("\r\n--b%d--\r\n" % i).encode()
    elif i % 2 == 0:
        body = ("Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                "<html><body><p>Kedves Anna! %d. levél.</p><img src=\"https://track.example.org/p.gif?id=%d\" "
                "width=1 height=1></body></html>\r\n" % (i, i)).encode("utf-8")
    else:
        body = b"Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + text
    return head.encode("ascii") + body


def fill(maildir, count, folder_name="INBOX"):
    random.seed(7)
    folder = dovecot_fixture.maildir_folder(maildir, folder_name)
    for i in range(count):
        name = "%d.M%06dP1.bench:2,%s" % (1700000000 + i, i, "S" if i % 3 else "")
        with open(os.path.join(folder, "cur", name), "wb") as f:
            f.write(message(i))
    owner = os.stat(maildir)
    if os.getuid() == 0 and owner.st_uid != 0:
        for root, dirs, files in os.walk(maildir):
            for name in dirs + files:
                os.lchown(os.path.join(root, name), owner.st_uid, owner.st_gid)


IMAPLIB_RUN = r"""
import imaplib, ssl, sys
port, cafile, user, items = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
imap = imaplib.IMAP4_SSL("127.0.0.1", int(port), ssl_context=ssl.create_default_context(cafile=cafile))
imap.login(user, "titok-Jelszo1")
imap.select("INBOX", readonly=True)
_, data = imap.uid("SEARCH", "ALL")
_, rows = imap.uid("FETCH", "1:*", items)
imap.logout()
print(len(data[0].split()), len([r for r in rows if isinstance(r, tuple)]))
"""


def measured(argv):
    """Wall seconds and CPU seconds (user + system) of one run; exits on a failure."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("%s failed: %s" % (argv[0], proc.stderr.read().decode(errors="replace")))
    return seconds, usage.ru_utime + usage.ru_stime, out


def imaplib_list(info):
    return measured([sys.executable, "-c", IMAPLIB_RUN, str(info["imaps"]), info["cafile"], info["user"], ITEMS])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--messages", type=int, default=10000)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="imap_bench")
    os.chmod(work, 0o711)
    server = subprocess.Popen([sys.executable, dovecot_fixture.__file__, "serve", "--dir", os.path.join(work, "d"),
                               "--lifetime", "900"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        info = json.loads(server.stdout.readline())
        fill(info["maildir"], args.messages)
        command = [MAILRECV, "--host", "127.0.0.1", "--port", str(info["imaps"]), "--cafile", info["cafile"],
                   "--user", info["user"], "--list", "INBOX"]
        os.environ["MAILRECV_PASSWORD"] = "titok-Jelszo1"
        warm, _, out = imaplib_list(info)
        count = int(out.split()[0])
        print("warm-up (Dovecot builds its index): %.2f s, %d messages" % (warm, count))
        if count != args.messages:
            sys.exit("the folder holds %d messages, not %d" % (count, args.messages))
        results = {"mailrecv": [], "imaplib": []}
        for round_ in range(args.rounds):
            runs = [("mailrecv", lambda: measured(command)), ("imaplib", lambda: imaplib_list(info))]
            if round_ % 2:
                runs.reverse()
            for name, run in runs:
                wall, cpu, out = run()
                if name == "mailrecv" and out.count(b"\n") != args.messages:
                    sys.exit("mailrecv printed %d rows, not %d" % (out.count(b"\n"), args.messages))
                results[name].append((wall, cpu))
        med = {name: (statistics.median(w for w, _ in runs), statistics.median(c for _, c in runs))
               for name, runs in results.items()}
        for name, label in (("mailrecv", "mailrecv --list, every row decoded"), ("imaplib", "imaplib, the same items")):
            print("%-36s median %.2f s wall, %.2f s CPU (walls: %s)"
                  % (label, med[name][0], med[name][1], ", ".join("%.2f" % w for w, _ in results[name])))
        print("load average while measuring: %.1f" % os.getloadavg()[0])
        a, b = med["mailrecv"][0], med["imaplib"][0]
        fast = a <= b
        quick = a <= 1.5
        print("goal: mailrecv at most 1.0 x imaplib's time: %.2f, %s" % (a / b, "met" if fast else "MISSED"))
        print("goal: all %d rows within 1.5 s: %.2f s, %s" % (args.messages, a, "met" if quick else "MISSED"))
        return 0 if fast and quick else 1
    finally:
        server.stdin.close()
        try:
            server.wait(timeout=20)
        except subprocess.TimeoutExpired:
            server.terminate()
            server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
