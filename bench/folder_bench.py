#!/usr/bin/python3
"""The Python side of folder_bench.

  fill --maildir M --folder F --count N
      fills folder F of the Maildir with imap_bench's realistic mail
  imaplib --port P --cafile C --user U --folder F
      Python's imaplib on the same folder over TLS: the clock runs from select()'s return to the
      FETCH rows parsed (UID SEARCH ALL, then UID FETCH of the items the reader's sync fetches);
      prints {"seconds": .., "rows": ..}
"""

import argparse
import importlib.machinery
import importlib.util
import imaplib
import json
import os
import ssl
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PASSWORD = "titok-Jelszo1"
# The reader's list items (with MODSEQ, which its sync adds where CONDSTORE is on).
ITEMS = ("(UID FLAGS ENVELOPE BODYSTRUCTURE RFC822.SIZE INTERNALDATE "
         "BODY.PEEK[HEADER.FIELDS (References)] MODSEQ)")


def imap_bench():
    loader = importlib.machinery.SourceFileLoader("imap_bench", os.path.join(HERE, "..", "imap_bench"))
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader("imap_bench", loader))
    loader.exec_module(module)
    return module


def fill(args):
    imap_bench().fill(args.maildir, args.count, args.folder)


def with_imaplib(args):
    imap = imaplib.IMAP4_SSL("127.0.0.1", args.port, ssl_context=ssl.create_default_context(cafile=args.cafile))
    imap.login(args.user, PASSWORD)
    status, _ = imap.select(args.folder, readonly=True)
    if status != "OK":
        sys.exit("imaplib: %s cannot be selected" % args.folder)
    start, cpu = time.perf_counter(), time.process_time()
    _, data = imap.uid("SEARCH", "ALL")
    _, rows = imap.uid("FETCH", "1:*", ITEMS)
    fetched = len([r for r in rows if isinstance(r, tuple)])
    seconds, cpu = time.perf_counter() - start, time.process_time() - cpu
    imap.logout()
    print(json.dumps({"seconds": seconds, "cpu": cpu, "rows": fetched, "uids": len(data[0].split())}), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("fill")
    p.add_argument("--maildir", required=True)
    p.add_argument("--folder", required=True)
    p.add_argument("--count", type=int, required=True)
    p = sub.add_parser("imaplib")
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--cafile", required=True)
    p.add_argument("--user", required=True)
    p.add_argument("--folder", required=True)
    args = parser.parse_args()
    {"fill": fill, "imaplib": with_imaplib}[args.command](args)


if __name__ == "__main__":
    main()
