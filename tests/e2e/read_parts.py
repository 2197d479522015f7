#!/usr/bin/python3
"""Reads delivered mails as two mail readers show them.

    read_parts.py NODE_PREFIX MAIL...

For each reader, Python's email package (default policy) and postal-mime (installed by the
build in NODE_PREFIX), prints a line with the reader's name, then per mail one line per
item: "text <hex of the UTF-8 text>", per attachment "file <hex of the UTF-8 file name>
<MIME type> <hex of the bytes>", and "end". For Python, an attachment's line is followed by
"name <hex of the UTF-8 name=>" when its Content-Type carries an RFC 2047 name.
"""
import email
import email.header
import email.policy
import email.utils
import os
import subprocess
import sys

NODE = "/usr/bin/node"
HERE = os.path.dirname(os.path.abspath(__file__))


def python_lines(path):
    with open(path, "rb") as f:
        message = email.message_from_binary_file(f, policy=email.policy.default)
    lines = ["text " + message.get_body(("plain",)).get_content().encode("utf-8").hex()]
    for part in message.iter_attachments():
        data = part.get_payload(decode=True)
        lines.append("file %s %s %s" % (part.get_filename().encode("utf-8").hex(),
                                        part.get_content_type(), data.hex()))
        raw_name = part.get_param("name", header="content-type")
        if raw_name is not None:
            if isinstance(raw_name, tuple):
                raw_name = email.utils.collapse_rfc2231_value(raw_name)
            decoded = str(email.header.make_header(email.header.decode_header(raw_name)))
            lines.append("name " + decoded.encode("utf-8").hex())
    lines.append("end")
    return lines


def main():
    node_prefix, mails = sys.argv[1], sys.argv[2:]
    out = ["python"]
    for path in mails:
        out += python_lines(path)
    if not os.path.isdir(os.path.join(node_prefix, "node_modules", "postal-mime")):
        sys.exit(f"postal-mime is not installed in {node_prefix}: the build installs it")
    node = subprocess.run([NODE, os.path.join(HERE, "read_parts.mjs")] + mails,
                          env=dict(os.environ, NODE_PREFIX=node_prefix), capture_output=True)
    if node.returncode != 0:
        sys.exit("postal-mime failed: " + node.stderr.decode(errors="replace"))
    out.append("postal-mime")
    out += node.stdout.decode().splitlines()
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
