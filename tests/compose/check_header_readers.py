"""Two mail readers, Python's email package (default policy) and the npm parser
postal-mime, read mails that the job file writer composes from typed headers and bodies,
and must show what was typed: the subject as typed, the display names and addresses of
From, To, Cc and Reply-To as typed. The raw header lines must keep RFC 2047's and RFC
5322's limits: encoded-words of at most 75 characters, each a complete ISO-2022-JP text,
lines of at most 78 characters where a break is possible and never over 987 (what
subqlt carries as one line; RFC 5322 allows 998).

    check_header_readers.py COMPOSE_PEER_TOOL NODE_PREFIX

NODE_PREFIX is the folder into which the build installed postal-mime.

Where a reader lacks a character, the case says so: Python's iso2022_jp codec knows
JIS X 0208 only, so it leaves an encoded-word with a row 13 or IBM extension character
undecoded, and it maps JIS X 0208 as JIS does (0x224C is U+00AC, not code page 932's
U+FFE2); postal-mime decodes with the WHATWG tables, which are those of code page 932.
Python 3.11 also keeps the white space between two encoded-words of a display name
(CPython gh-128110, against RFC 2047 section 6.2), so a name that needs more than one
encoded-word is compared without white space there."""

import base64
import email
import email.policy
import json
import os
import re
import subprocess
import sys
import tempfile

TOOL, NODE_PREFIX = sys.argv[1], sys.argv[2]
NODE = "/usr/bin/node"
HERE = os.path.dirname(os.path.abspath(__file__))

ROW13_TWINS = b"\x87\x90\x87\x91\x87\x92\x87\x95\x87\x96\x87\x97\x87\x9a\x87\x9b\x87\x9c"
NOT_SIGNS = b"\xee\xf9\xfa\x54"  # NEC-selected and IBM, both JIS X 0208's 0x224C
BEYOND_JIS_X_0208 = b"\x87\x40\x87\x54\x87\x82\x87\x93\xfb\xfc\xed\x40"  # ① Ⅰ ㈱ ∮ 髙 纊
LONG = "いつもお世話になっております。" * 5

# (name, header, typed value, expected mailboxes for an address header, Python lacks)
# Python lacks: True for characters beyond JIS X 0208; "gh-128110" for a long name.
# A typed value is text (written in code page 932) or the code page 932 bytes themselves.
HEADER_CASES = [
    ("SubjectPureJapanese", "Subject", "会議のご案内", None, False),
    ("SubjectAsciiBefore", "Subject", "Re: 会議のご案内", None, False),
    ("SubjectAsciiAfter", "Subject", "会議のご案内 (12/24)", None, False),
    ("SubjectAsciiBeforeAndAfter", "Subject", "Re: 会議のご案内 (12/24)", None, False),
    ("SubjectAsciiInside", "Subject", "会議 in 東京 のご案内", None, False),
    ("SubjectAsciiGluedToJapanese", "Subject", "ABC株式会社のお知らせ", None, False),
    ("SubjectSpacesBetweenJapanese", "Subject", "会議  のご案内\tです", None, False),
    ("SubjectStartsAsciiEndsJapanese", "Subject", "No.123 年末年始", None, False),
    ("SubjectLongJapanese", "Subject", LONG, None, False),
    ("SubjectLongMixed", "Subject",
     "No.123 年末年始の営業日のお知らせ and holiday schedule "
     "2024年12月28日から2025年1月5日まで休業いたします", None, False),
    ("SubjectOddQuote", "Subject", "会議 \"資料", None, False),
    ("SubjectLongAscii", "Subject",
     "A plain ASCII subject that is long enough to need folding at one of its spaces",
     None, False),
    ("SubjectRow13TwinsAndNotSigns", "Subject", b"Math " + ROW13_TWINS + b" " + NOT_SIGNS,
     None, False),
    ("SubjectBeyondJisX0208", "Subject", b"Ext " + BEYOND_JIS_X_0208 + b" end", None, True),
    ("ToNameAndAddress", "To", "山田太郎 <taro@example.jp>",
     [("山田太郎", "taro@example.jp")], False),
    ("ToNameWordsAndTitle", "To", "山田 太郎 様 <taro@example.jp>",
     [("山田 太郎 様", "taro@example.jp")], False),
    ("ToNameTouchingAddress", "To", "山田<taro@example.jp>", [("山田", "taro@example.jp")], False),
    ("ToAsciiWordBeforeJapanese", "To", "Taro 山田 <taro@example.jp>",
     [("Taro 山田", "taro@example.jp")], False),
    ("ToAsciiGluedToJapanese", "To", "ABC株式会社 営業部 <sales@example.jp>",
     [("ABC株式会社 営業部", "sales@example.jp")], False),
    ("ToQuotedJapanese", "To", '"山田太郎" <taro@example.jp>',
     [("山田太郎", "taro@example.jp")], False),
    ("ToQuotedJapaneseWithComma", "To", '"山田, 太郎" <taro@example.jp>',
     [("山田, 太郎", "taro@example.jp")], False),
    ("ToQuotedAscii", "To", '"Yamada Taro" <taro@example.jp>',
     [("Yamada Taro", "taro@example.jp")], False),
    ("ToBareAddress", "To", "taro@example.jp", [("", "taro@example.jp")], False),
    ("ToLongName", "To", LONG + " <taro@example.jp>", [(LONG, "taro@example.jp")],
     "gh-128110"),
    ("ToExtensionName", "To", ROW13_TWINS + b" <taro@example.jp>",
     [(ROW13_TWINS, "taro@example.jp")], False),
    ("CcList", "Cc", "山田 <a@example.jp>, 佐藤 花子 <b@example.jp>, c@example.jp",
     [("山田", "a@example.jp"), ("佐藤 花子", "b@example.jp"), ("", "c@example.jp")], False),
    ("CcQuotedJapaneseAndAscii", "Cc", '"株式会社日本" <cc@example.jp>, "ACME" <acme@example.jp>',
     [("株式会社日本", "cc@example.jp"), ("ACME", "acme@example.jp")], False),
    ("FromQuotedJapanese", "From", '"差出人 事務局" <office@example.jp>',
     [("差出人 事務局", "office@example.jp")], False),
    ("FromJapaneseAfterAscii", "From", "Quillet 事務局 <office@example.jp>",
     [("Quillet 事務局", "office@example.jp")], False),
    ("ReplyToName", "Reply-To", "返信係 <reply@example.jp>",
     [("返信係", "reply@example.jp")], False),
    ("ReplyToBare", "Reply-To", "reply@example.jp", [("", "reply@example.jp")], False),
]

# Typed words after the address: no display name there in RFC 5322, so readers differ
# (Python drops them, postal-mime joins them to the name); the address must stay intact.
ADDRESS_ONLY_CASES = [("ToWordsAfterAddress", "To", "山田 <taro@example.jp> 様", "taro@example.jp")]

CUT = 980  # converted bytes at which a body line is cut
KANJI = "漢"
# (typed lines, lengths as they arrive): lines at, one under and one over the cut.
BODY_LINES = [
    ("a" * (CUT - 1), [CUT - 1]),
    ("a" * CUT, [CUT]),
    ("a" * (CUT + 1), [CUT, 1]),
    (KANJI * 488, [488]),  # ESC $ B, 976 bytes, ESC ( B: the CR is below the cut
    (KANJI * 489, [489]),  # 981 bytes: the cut falls just before the CR
    (KANJI * 490, [489, 1]),
]

DEFAULTS = {"From": "office@example.jp", "Reply-To": "", "To": "to@example.jp", "Cc": "",
            "Subject": "x", "Message-ID": "1@example.jp"}
FIELDS = ["From", "Reply-To", "To", "Cc", "Subject", "Message-ID"]
READER_KEYS = {"From": "from", "To": "to", "Cc": "cc", "Reply-To": "replyTo"}

WORD = re.compile(r"=\?iso-2022-jp\?B\?([A-Za-z0-9+/=]*)\?=")


def cp932(value):
    return value if isinstance(value, bytes) else value.encode("cp932")


def shown(value, reader):
    """What a reader with the given tables shows for typed text or bytes: postal-mime the
    code page 932 character; Python the character JIS maps its JIS X 0208 code to."""
    text = cp932(value).decode("cp932")
    if reader != "python":
        return text
    return "".join(c if c.encode("iso2022_jp", "ignore") else c.encode("cp932").decode("shift_jis")
                   for c in text)


def case_record(fields, body):
    return b"".join(cp932(fields[f]) + b"\x1f" for f in FIELDS) + cp932(body) + b"\x1f\x1e"


def check_raw(problems, where, message):
    head = message[:message.index(b"\r\n\r\n")].decode("ascii")
    for line in head.split("\r\n"):
        if len(line) > 987:  # what subqlt carries as one line, below RFC 5322's 998
            problems.append(f"{where}: line of {len(line)} characters")
        text = line.lstrip(" \t")
        if line and not text:
            problems.append(f"{where}: a line of white space only")
        # Beyond 78 only when nothing after the header name or the fold could break.
        if len(line) > 78 and re.search(r"\S[ \t]+\S", re.sub(r"^[!-9;-~]+: ", "", text)):
            problems.append(f"{where}: line of {len(line)} characters: {line!r}")
        for word in WORD.finditer(line):
            if len(word.group(0)) > 75:
                problems.append(f"{where}: encoded-word of {len(word.group(0))} characters")
            jis = base64.b64decode(word.group(1))
            if jis.rfind(b"\x1b$B") > jis.rfind(b"\x1b(B"):
                problems.append(f"{where}: encoded-word does not end in ASCII: {jis!r}")
        if "\x1b" in line or re.search(r"[^ -~\t]", line):
            problems.append(f"{where}: raw control bytes in {line!r}")


def python_view(message):
    mail = email.message_from_bytes(message, policy=email.policy.default)
    view = {"subject": str(mail["Subject"]), "messageId": str(mail["Message-ID"]),
            "text": mail.get_content(), "defects": {}}
    for header, key in READER_KEYS.items():
        value = mail[header]
        view[key] = [] if value is None else [[a.display_name, a.addr_spec]
                                              for a in value.addresses]
        if value is not None and value.defects:
            view["defects"][header] = [str(d) for d in value.defects]
    return view


def main():
    cases = []
    for name, header, typed, mailboxes, python_lacks in HEADER_CASES:
        cases.append(dict(name=name, header=header, typed=typed, mailboxes=mailboxes,
                          python_lacks=python_lacks))
    for name, header, typed, address in ADDRESS_ONLY_CASES:
        cases.append(dict(name=name, header=header, typed=typed, address=address))
    cases.append(dict(name="MessageIdWithJapanese", header="Message-ID",
                      typed="番号123.quillet@example.jp"))
    body = "\r\n".join(line for line, _ in BODY_LINES) + "\r\n"
    cases.append(dict(name="BodyLinesAroundTheCut", header=None, body=body))

    with tempfile.TemporaryDirectory(prefix="quillet-readers-") as tmp:
        records = b""
        for case in cases:
            fields = dict(DEFAULTS)
            if case["header"]:
                fields[case["header"]] = case["typed"]
            records += case_record(fields, case.get("body", "x"))
        with open(os.path.join(tmp, "cases"), "wb") as f:
            f.write(records)
        subprocess.run([TOOL, "mails", os.path.join(tmp, "cases"), tmp], check=True, timeout=60)
        paths, messages = [], []
        for index in range(1, len(cases) + 1):
            with open(os.path.join(tmp, f"case{index}.job"), "rb") as f:
                data = f.read()
            message = data[data.index(b"\r\n\r\n") + 4:]
            path = os.path.join(tmp, f"case{index}.eml")
            with open(path, "wb") as f:
                f.write(message)
            paths.append(path)
            messages.append(message)

        if not os.path.isdir(os.path.join(NODE_PREFIX, "node_modules", "postal-mime")):
            sys.exit(f"postal-mime is not installed in {NODE_PREFIX}: the build installs it "
                     "with npm (scripts/install-deps.sh installs npm)")
        node = subprocess.run([NODE, os.path.join(HERE, "read_mails.mjs")] + paths,
                              env=dict(os.environ, NODE_PREFIX=NODE_PREFIX),
                              capture_output=True, timeout=120)
        if node.returncode != 0:
            sys.exit(f"postal-mime failed: {node.stderr.decode(errors='replace')}")
        postal = json.loads(node.stdout)

    problems = []
    shows = {"python": 0, "postal-mime": 0}
    header_cases = 0
    for case, message, postal_view in zip(cases, messages, postal):
        where = case["name"]
        check_raw(problems, where, message)
        views = {"python": python_view(message), "postal-mime": postal_view}
        header = case["header"]
        if header is None:
            for reader, view in views.items():
                lengths = [len(line) for line in view["text"].replace("\r\n", "\n").split("\n")]
                expected = [n for _, arrived in BODY_LINES for n in arrived] + [0]
                if lengths != expected:
                    problems.append(f"{where} {reader}: line lengths {lengths}")
            continue
        header_cases += 1
        for reader, view in views.items():
            if reader == "python" and case.get("python_lacks") is True:
                # The words Python can decode must still come out as typed.
                typed = case["typed"].decode("cp932")
                expected = [w for w in typed.split(" ") if w.isascii()]
                got = [w for w in view["subject"].split(" ") if not w.startswith("=?")]
            elif header == "Subject":
                got, expected = view["subject"], shown(case["typed"], reader)
            elif header == "Message-ID":
                got = view["messageId"]
                expected = "<" + case["typed"] + ">"
                if reader == "python":
                    # Python shows an identifier as it stands; it must be one.
                    got = re.sub(r"=\?[^?]+\?B\?[^?]*\?=", "", got)
                    expected = "<123.quillet@example.jp>"
            elif "address" in case:
                got = [m[1] for m in view[READER_KEYS[header]]]
                expected = [case["address"]]
            else:
                got = view[READER_KEYS[header]]
                expected = [[shown(n, reader), a] for n, a in case["mailboxes"]]
                if reader == "python" and case.get("python_lacks") == "gh-128110":
                    got = [[re.sub(r"\s", "", n), a] for n, a in got]
                defects = view.get("defects", {}).get(header)
                if defects:
                    problems.append(f"{where} {reader}: {header} defects {defects}")
            if got == expected:
                shows[reader] += 1
            else:
                problems.append(f"{where} {reader}: {header} {got!r}, expected {expected!r}")

    for p in problems:
        print(p)
    print(f"of {header_cases} header cases Python shows {shows['python']} as typed, "
          f"postal-mime {shows['postal-mime']}")
    if problems:
        sys.exit(1)


main()
