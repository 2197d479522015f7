"""Half-width katakana typed in the Subject, in a display name of To and in the body reach
three readers in their full-width forms, each kana with its voiced mark as one character:
Python's email package (default policy), the npm parser postal-mime and nkf (-w, which
decodes the header's encoded-words as well as the body).

    check_halfwidth_kana.py COMPOSE_PEER_TOOL NODE_PREFIX"""

import email
import email.policy
import json
import os
import subprocess
import sys
import tempfile

TOOL, NODE_PREFIX = sys.argv[1], sys.argv[2]
NODE = "/usr/bin/node"
NKF = "/usr/bin/nkf"
HERE = os.path.dirname(os.path.abspath(__file__))

# (typed in code page 932, what the reader must show)
CASES = [
    ("ﾔﾏﾀﾞ ﾀﾛｳ", "ヤマダ タロウ"),
    ("ﾊﾟﾋﾟﾌﾟﾍﾟﾎﾟ", "パピプペポ"),
    ("ｶﾞｷﾞｸﾞ", "ガギグ"),
]
FIELDS = ["From", "Reply-To", "To", "Cc", "Subject", "Message-ID"]
ADDRESS = "taro@example.jp"


def record(typed):
    fields = {"From": "office@example.jp", "Reply-To": "", "To": f"{typed} <{ADDRESS}>",
              "Cc": "", "Subject": f"【重要】{typed}様", "Message-ID": "1@example.jp"}
    body = f"{typed}様\r\n"
    return (b"".join(fields[f].encode("cp932") + b"\x1f" for f in FIELDS) +
            body.encode("cp932") + b"\x1f\x1e")


def main():
    problems = []
    with tempfile.TemporaryDirectory(prefix="quillet-kana-") as tmp:
        with open(os.path.join(tmp, "cases"), "wb") as f:
            f.write(b"".join(record(typed) for typed, _ in CASES))
        subprocess.run([TOOL, "mails", os.path.join(tmp, "cases"), tmp], check=True, timeout=60)
        paths = []
        for index in range(1, len(CASES) + 1):
            with open(os.path.join(tmp, f"case{index}.job"), "rb") as f:
                data = f.read()
            path = os.path.join(tmp, f"case{index}.eml")
            with open(path, "wb") as f:
                f.write(data[data.index(b"\r\n\r\n") + 4:])
            paths.append(path)

        if not os.path.isdir(os.path.join(NODE_PREFIX, "node_modules", "postal-mime")):
            sys.exit(f"postal-mime is not installed in {NODE_PREFIX}: the build installs it "
                     "with npm (scripts/install-deps.sh installs npm)")
        node = subprocess.run([NODE, os.path.join(HERE, "read_mails.mjs")] + paths,
                              env=dict(os.environ, NODE_PREFIX=NODE_PREFIX),
                              capture_output=True, timeout=120)
        if node.returncode != 0:
            sys.exit(f"postal-mime failed: {node.stderr.decode(errors='replace')}")
        postal = json.loads(node.stdout)

        for (typed, full), path, postal_view in zip(CASES, paths, postal):
            with open(path, "rb") as f:
                message = f.read()
            if any(b >= 0x80 for b in message):
                problems.append(f"{typed}: the mail is not 7-bit")
            mail = email.message_from_bytes(message, policy=email.policy.default)
            views = {
                "python": (str(mail["Subject"]), mail["To"].addresses[0].display_name,
                           mail.get_content()),
                "postal-mime": (postal_view["subject"], postal_view["to"][0][0],
                                postal_view["text"]),
            }
            nkf = subprocess.run([NKF, "-w"], input=message, capture_output=True, timeout=60,
                                 check=True).stdout.decode("utf-8")
            head, _, body = nkf.replace("\r\n", "\n").partition("\n\n")
            lines = dict(line.split(": ", 1) for line in head.split("\n") if ": " in line)
            views["nkf"] = (lines.get("Subject"), lines.get("To", "").rsplit(" <", 1)[0], body)
            expected = (f"【重要】{full}様", full, f"{full}様\n")
            for reader, view in views.items():
                got = (view[0], view[1], view[2].replace("\r\n", "\n"))
                for what, g, e in zip(("Subject", "To", "body"), got, expected):
                    if g != e:
                        problems.append(f"{typed} {reader}: {what} {g!r}, expected {e!r}")
    for p in problems:
        print(p)
    print(f"{len(CASES)} texts in Subject, To and body, read by Python, postal-mime and nkf")
    if problems:
        sys.exit(1)


main()
