"""Python's email package reads the message part of job files, as a mail client would
read the delivered mail, and must give back the merged headers and body. The test data
is written here in Unicode and merged here by plain replacement, independently of the
program."""

import datetime
import email
import email.policy
import email.utils
import os
import re
import struct
import subprocess
import sys
import tempfile
from email.header import decode_header, make_header

TOOL = sys.argv[1]
ENCODING = "shift_jis"  # JIS X 0208 only, so that iso2022_jp can read it all back

HEADER = ["名前", "メール", "番号", "会社"]
ROWS = [
    ["山田太郎", "yamada@example.jp", "1", "株式会社日本"],
    ["Smith", "smith@example.com", "2", "ACME"],
    ["佐藤花子\r\nBcc: evil@example.net", "sato@example.jp", "3", "東京 支店"],
]
TEMPLATES = {
    "to": '"<名前>様" <<メール>>',
    "envelope": "<メール>",
    "subject": "ご案内 No.<番号> <名前>様",
    "cc": '"<会社>" <cc@example.jp>',
    "message_id": "<番号>.quillet@example.jp",
    "body": "<名前>様\r\n\r\nいつもお世話になっております。\r\n<会社>\r\n以上",
}
SETTINGS = {
    "SMTP_FROM": "事務局 <office@example.jp>",
    "MAILSERVER": "127.0.0.1:2525",
    "HEADER_FROM": '"差出人 事務局" <office@example.jp>',
    "HEADER_REPLY": '"返信係" <reply@example.jp>',
    "SMTP_CHECK_TO": "check@example.jp",
}
HEADER_ORDER = ["From", "To", "Subject", "Reply-To", "Cc", "Message-ID", "Date",
                "MIME-Version", "Content-Type", "Content-Transfer-Encoding", "X-Mailer"]


def archive_string(text):
    data = text.encode(ENCODING)
    prefix = bytes([len(data)]) if len(data) < 255 else b"\xff" + struct.pack("<H", len(data))
    return prefix + data


def document_bytes():
    out = b"".join(archive_string(TEMPLATES[k])
                   for k in ("to", "envelope", "subject", "cc", "message_id", "body"))
    rows = ["\t".join(HEADER)] + ["\t".join(r) for r in ROWS]
    out += struct.pack("<i", len(rows))
    for row in rows:
        out += struct.pack("<i", 0) + archive_string(row)
    return out


def merge(template, row):
    for name, value in zip(HEADER, row):
        template = template.replace(f"<{name}>", value)
    return template


def one_line(text):
    return text.replace("\r", " ").replace("\n", " ")


def decoded(raw):
    return str(make_header(decode_header(raw)))


def squash(text):
    # Python 3.11 keeps the white space between the encoded-words of a display name
    # (CPython gh-128110): a name that needs two of them is compared without white space.
    return re.sub(r"\s+", "", text)


def check_address(problems, where, header, expected):
    # Read as a reader does: the address list parsed first, its display name decoded.
    got = [(squash(a.display_name), a.addr_spec) for a in header.addresses]
    exp_name, exp_addr = email.utils.parseaddr(expected)
    if got != [(squash(exp_name), exp_addr)] or header.defects:
        problems.append(f"{where}: got {got!r} {header.defects}, "
                        f"expected {(exp_name, exp_addr)!r}")


def check_row(problems, path, row):
    with open(path, "rb") as f:
        data = f.read()
    where = os.path.basename(path)
    envelope_end = data.index(b"\r\n\r\n") + 4
    envelope = data[:envelope_end]
    expected_envelope = (b"SubQuillet\n127.0.0.1:2525\r\nMAIL FROM: <office@example.jp>\r\n"
                         + f"RCPT TO: <{row[1]}>\r\n".encode()
                         + b"RCPT TO: <check@example.jp>\r\n\r\n")
    if envelope != expected_envelope:
        problems.append(f"{where}: envelope {envelope!r}")
    message = data[envelope_end:]
    if any(b >= 0x80 for b in message):
        problems.append(f"{where}: message is not 7-bit")

    raw = email.message_from_bytes(message)
    if raw.keys() != HEADER_ORDER:
        problems.append(f"{where}: headers {raw.keys()}")
    subject = decoded(raw["Subject"])
    expected_subject = one_line(merge(TEMPLATES["subject"], row))
    if subject != expected_subject:
        problems.append(f"{where}: Subject {subject!r}, expected {expected_subject!r}")
    mail = email.parser.BytesParser(policy=email.policy.default).parsebytes(message)
    check_address(problems, f"{where} To", mail["To"], one_line(merge(TEMPLATES["to"], row)))
    check_address(problems, f"{where} Cc", mail["Cc"], one_line(merge(TEMPLATES["cc"], row)))
    check_address(problems, f"{where} From", mail["From"], SETTINGS["HEADER_FROM"])
    check_address(problems, f"{where} Reply-To", mail["Reply-To"], SETTINGS["HEADER_REPLY"])
    expected_id = "<" + merge(TEMPLATES["message_id"], row) + ">"
    if raw["Message-ID"] != expected_id:
        problems.append(f"{where}: Message-ID {raw['Message-ID']!r}")
    japan = datetime.timezone(datetime.timedelta(hours=9))
    if email.utils.parsedate_to_datetime(raw["Date"]) != datetime.datetime(
            2007, 4, 5, 9, 3, 7, tzinfo=japan):
        problems.append(f"{where}: Date {raw['Date']!r}")

    if mail.get_content_charset() != "iso-2022-jp":
        problems.append(f"{where}: charset {mail.get_content_charset()!r}")
    body = mail.get_content().replace("\r\n", "\n")
    expected_body = merge(TEMPLATES["body"], row).replace("\r\n", "\n") + "\n"
    if body != expected_body:
        problems.append(f"{where}: body {body!r}, expected {expected_body!r}")


def main():
    with tempfile.TemporaryDirectory(prefix="quillet-mail-") as tmp:
        doc = os.path.join(tmp, "merge.qlt")
        with open(doc, "wb") as f:
            f.write(document_bytes())
        settings = os.path.join(tmp, "settings.tsv")
        with open(settings, "wb") as f:
            f.write(b"".join(f"{k}\t{v}\n".encode(ENCODING) for k, v in SETTINGS.items()))
        subprocess.run([TOOL, "jobs", doc, settings, tmp], check=True, timeout=60)
        problems = []
        for index, row in enumerate(ROWS, start=1):
            check_row(problems, os.path.join(tmp, f"row{index}.job"), row)
    if problems:
        for p in problems:
            print(p)
        sys.exit(1)
    print(f"{len(ROWS)} job files read back by Python's email package")


main()
