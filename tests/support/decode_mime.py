#!/usr/bin/env python3
# Reads Internet messages (one per file named) as Python's email package
# does (the strict default policy) and prints, for each, what a reader sees, each value as the
# hexadecimal digits of its UTF-8 form on a line of its own: Subject, the
# From name, the From address, the Content-Type charset, the body, and the
# defects the package found in the message and in those two header fields.
import sys
from email import message_from_bytes, policy


def show(text):
    print(text.encode("utf-8", "surrogateescape").hex())


def decode(path):
    with open(path, "rb") as f:
        msg = message_from_bytes(f.read(), policy=policy.default)
    subject = msg["Subject"]
    sender = msg["From"]
    show(str(subject))
    show(sender.addresses[0].display_name)
    show(sender.addresses[0].addr_spec)
    show(msg.get_content_charset() or "")
    try:
        body = msg.get_content()
    except LookupError:  # a charset Python does not know, as "unknown-8bit"
        body = msg.get_payload(decode=True).decode("utf-8", "surrogateescape")
    show(body)
    defects = [type(d).__name__ for d in msg.defects]
    defects += [type(d).__name__ for d in subject.defects]
    defects += [type(d).__name__ for d in sender.defects]
    show(" ".join(defects))


for name in sys.argv[1:]:
    decode(name)
