"""What Python's email package makes of encoded mail text: the reference for the decoders.

Reads a JSON list of [kind, input] from standard input (input as hex; for "param" a list of
[name, value] pairs, values as hex) and writes a JSON list of the decoded outputs as hex (text
as UTF-8, a byte that did not decode as U+FFFD).
"""
import email
import email.policy
import json
import sys


def text(s):
    # Undecodable bytes come back as lone surrogates; shown, they are replacement characters.
    return "".join("\ufffd" if 0xD800 <= ord(c) <= 0xDFFF else c for c in s).encode("utf-8")


def body(encoding, data):
    message = email.message_from_bytes(
        b"Content-Transfer-Encoding: " + encoding + b"\r\n\r\n" + data)
    return message.get_payload(decode=True)


def words(data):
    message = email.message_from_bytes(b"Subject: " + data + b"\r\n\r\n", policy=email.policy.default)
    return text(str(message["Subject"]))


def param(pairs):
    parts = []
    for name, value in pairs:
        value = bytes.fromhex(value)
        if name.endswith("*"):
            parts.append(name.encode() + b"=" + value)
        else:
            parts.append(name.encode() + b'="' + value.replace(b"\\", b"\\\\").replace(b'"', b'\\"') + b'"')
    message = email.message_from_bytes(
        b"Content-Disposition: attachment; " + b"; ".join(parts) + b"\r\n\r\n", policy=email.policy.default)
    return text(message["Content-Disposition"].params.get("filename", ""))


out = []
for kind, value in json.load(sys.stdin):
    if kind == "base64":
        out.append(body(b"base64", bytes.fromhex(value)))
    elif kind == "qp":
        out.append(body(b"quoted-printable", bytes.fromhex(value)))
    elif kind == "words":
        out.append(words(bytes.fromhex(value)))
    else:
        out.append(param(value))
json.dump([o.hex() for o in out], sys.stdout)
