"""Parses one received mail with Python's email package and prints what the tests check as JSON.

usage: parse_mail.py MESSAGE_FILE
"""

import base64
import email
import email.parser
import email.policy
import json
import sys


def header(msg, name):
    value = msg.get(name)
    return None if value is None else str(value)


def main():
    with open(sys.argv[1], "rb") as f:
        msg = email.message_from_binary_file(f, policy=email.policy.compat32)
    result = {
        "to": header(msg, "To"),
        "cc": header(msg, "Cc"),
        "from": header(msg, "From"),
        "reply_to": header(msg, "Reply-To"),
        "subject_raw": header(msg, "Subject"),
        "date": header(msg, "Date"),
        "x_mailer": header(msg, "X-Mailer"),
        "defects": [type(d).__name__ for d in msg.defects],
        "texts": [],
        "attachments": [],
    }
    for part in msg.walk():
        if part.is_multipart():
            continue
        filename = part.get_filename()
        payload = part.get_payload(decode=True) or b""
        if filename is None and part.get_content_maintype() == "text":
            charset = part.get_content_charset() or "us-ascii"
            result["texts"].append({"charset": charset, "text": payload.decode(charset)})
        else:
            result["attachments"].append(
                {"filename": filename, "data": base64.b64encode(payload).decode("ascii")})
        result["defects"] += [type(d).__name__ for d in part.defects]
    # Attached messages as their raw bytes between the boundaries (Python re-serialises the parsed one).
    result["messages"] = []
    raw = open(sys.argv[1], "rb").read()
    boundary = msg.get_boundary()
    if boundary:
        inner = [p for p in msg.walk() if p.get_content_type() == "message/rfc822"]
        chunks = raw.split(b"\r\n--" + boundary.encode("ascii"))
        for chunk in chunks[1:]:
            if chunk.startswith(b"--"):
                break
            head, _, body = chunk[2:].partition(b"\r\n\r\n")
            part = email.parser.BytesHeaderParser(policy=email.policy.compat32).parsebytes(head + b"\r\n\r\n")
            if part.get_content_type() != "message/rfc822":
                continue
            found = inner[len(result["messages"])] if len(result["messages"]) < len(inner) else None
            result["messages"].append({
                "filename": part.get_filename(),
                "cte": header(part, "Content-Transfer-Encoding"),
                "raw": base64.b64encode(body).decode("ascii"),
                "inner_subject": header(found.get_payload(0), "Subject") if found else None,
            })
    # The subject as raw bytes, since the header may carry 8-bit text as it stands.
    raw = open(sys.argv[1], "rb").read()
    for line in raw.split(b"\r\n"):
        if line == b"":
            break
        if line.lower().startswith(b"subject:"):
            result["subject_bytes"] = base64.b64encode(line[8:].lstrip(b" ")).decode("ascii")
    json.dump(result, sys.stdout)


if __name__ == "__main__":
    main()
