"""Real decoders judge the converter: every two-byte code of code page 932 outside the
user-defined area, and a few mixed lines, converted one line each. Node's WHATWG
iso-2022-jp decoder must read back what its shift_jis decoder reads from the input;
nkf -Sj -m0 must write the same bytes for the input in code page 932's own codes (a
character that code page 932 holds twice, as ≒ at 0x81E0 and 0x8790, goes to the code
that it writes for that character, which nkf then takes where it is); within JIS X 0208
Python's iso2022_jp codec must agree both ways; and every character that Python's
iso2022_jp codec can write must come out as it writes it, whatever its code here."""

import json
import os
import subprocess
import sys
import tempfile

TOOL = sys.argv[1]
NODE = "/usr/bin/node"
HERE = os.path.dirname(os.path.abspath(__file__))


def cp932_codes():
    leads = [l for l in list(range(0x81, 0xA0)) + list(range(0xE0, 0xFD))
             if not 0xF0 <= l <= 0xF9]
    for lead in leads:
        for trail in range(0x40, 0xFD):
            if trail == 0x7F:
                continue
            code = bytes([lead, trail])
            try:
                code.decode("cp932")
            except UnicodeDecodeError:
                continue
            yield code


MIXED_LINES = [
    b"\xfb\xfc\x8b\xb4 san and \xfa\xb1\x8eR san",          # IBM kanji among JIS kanji
    b"\xed\x40\xee\xfc\x87\x40\x87\x9c\xfa\x40\xfa\x4a",     # NEC-selected, row 13, IBM
    b"No.\x87\x82 \xfa\x58 \xfa\x5b \x81\xe6 end\r",         # symbols with JIS twins
    b"plain ASCII line",
    b"\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x95\xb6\x8f\xcd",    # JIS X 0208 only
]


def prefer_cp932(line):
    """The line in the codes that code page 932 writes for its characters."""
    try:
        return line.decode("cp932").encode("cp932")
    except UnicodeError:
        return line


def fail(messages):
    for message in messages[:20]:
        print(message)
    print(f"{len(messages)} mismatches")
    sys.exit(1)


def main():
    codes = list(cp932_codes())
    lines = codes + MIXED_LINES
    with tempfile.TemporaryDirectory(prefix="quillet-peers-") as tmp:
        src = os.path.join(tmp, "input.sjis")
        dst = os.path.join(tmp, "output.jis")
        with open(src, "wb") as f:
            f.write(b"".join(line + b"\n" for line in lines))
        subprocess.run([TOOL, "convert-lines", src, dst], check=True, timeout=60)
        with open(dst, "rb") as f:
            converted = f.read()
        out_lines = converted.split(b"\n")[:-1]
        problems = []
        if len(out_lines) != len(lines):
            fail([f"{len(out_lines)} output lines for {len(lines)} input lines"])
        if any(b >= 0x80 for b in converted):
            problems.append("output is not 7-bit")

        node = subprocess.run([NODE, os.path.join(HERE, "decode_lines.mjs"), src, dst],
                              check=True, capture_output=True, timeout=120)
        report = json.loads(node.stdout)
        for m in report["mismatches"]:
            problems.append(f"WHATWG line {m['line']} "
                            f"({lines[m['line']].hex() if m['line'] >= 0 else ''}): "
                            f"expected {m['expected']!r}, got {m['got']!r}")

        preferred = b"".join(prefer_cp932(line) + b"\n" for line in lines)
        nkf = subprocess.run(["nkf", "-Sj", "-m0"], input=preferred,
                             check=True, capture_output=True, timeout=60).stdout
        nkf_lines = nkf.split(b"\n")[:-1]
        if len(nkf_lines) != len(out_lines):
            problems.append(f"nkf wrote {len(nkf_lines)} lines, we wrote {len(out_lines)}")
        for code, ours, theirs in zip(lines, out_lines, nkf_lines):
            if ours != theirs:
                problems.append(f"nkf {code.hex()}: nkf {theirs.hex()}, ours {ours.hex()}")

        jis0208 = 0
        for code, ours in zip(lines, out_lines):
            try:
                text = code.decode("shift_jis")
            except UnicodeDecodeError:
                continue
            jis0208 += 1
            if ours.decode("iso2022_jp") != text or text.encode("iso2022_jp") != ours:
                problems.append(f"iso2022_jp {code.hex()}: ours {ours.hex()}, "
                                f"codec {text.encode('iso2022_jp').hex()}")

        written = 0
        for code, ours in zip(lines, out_lines):
            try:
                theirs = code.decode("cp932").encode("iso2022_jp")
            except UnicodeError:
                continue
            written += 1
            if ours != theirs:
                problems.append(f"iso2022_jp writes {code.hex()} as {theirs.hex()}, "
                                f"ours {ours.hex()}")

        if problems:
            fail(problems)
        print(f"{len(codes)} codes and {len(MIXED_LINES)} mixed lines agree with WHATWG and nkf; "
              f"{jis0208} lines within JIS X 0208 agree with Python's iso2022_jp, "
              f"{written} lines as it writes them")


main()
