"""What Python's email package reads from mail files: one JSON object per file on stdout.

For each file: the decoded Subject, the From addresses (display name, address) and the text body
as get_body(('plain',)) chooses it. A field Python cannot read is null, with the reason in
"errors".
"""
import email
import email.policy
import json
import sys


def read(path):
    with open(path, 'rb') as f:
        msg = email.message_from_binary_file(f, policy=email.policy.default)
    out = {'file': path, 'errors': {}}
    try:
        out['subject'] = str(msg['subject']) if msg['subject'] is not None else ''
    except Exception as e:  # a header Python cannot parse
        out['subject'] = None
        out['errors']['subject'] = repr(e)
    try:
        header = msg['from']
        out['from'] = [[a.display_name, a.addr_spec] for a in header.addresses] if header is not None else []
    except Exception as e:
        out['from'] = None
        out['errors']['from'] = repr(e)
    try:
        body = msg.get_body(('plain',))
        out['text'] = body.get_content() if body is not None else ''
    except Exception as e:
        out['text'] = None
        out['errors']['text'] = repr(e)
    return out


for path in sys.argv[1:]:
    print(json.dumps(read(path)))
