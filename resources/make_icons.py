#!/usr/bin/python3
"""Draws the two icons of Quillet as 128 x 128 PNG files: icon128.png, the program (an
envelope with a quill), and icon129.png, its documents (a sheet with a folded corner and
the same envelope). Run it from this folder; the PNG files are kept in the repository."""
import struct
import zlib

SIZE = 128


def canvas():
    return [[(0, 0, 0, 0) for _ in range(SIZE)] for _ in range(SIZE)]


def fill(img, inside, colour):
    for y in range(SIZE):
        for x in range(SIZE):
            if inside(x + 0.5, y + 0.5):
                img[y][x] = colour


def line(img, x0, y0, x1, y1, width, colour):
    def near(x, y):
        dx, dy = x1 - x0, y1 - y0
        t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy)))
        px, py = x0 + t * dx, y0 + t * dy
        return (x - px) ** 2 + (y - py) ** 2 <= (width / 2) ** 2
    fill(img, near, colour)


def envelope(img, left, top, right, bottom):
    paper, edge, flap = (250, 246, 232, 255), (90, 70, 50, 255), (222, 205, 170, 255)
    fill(img, lambda x, y: left <= x <= right and top <= y <= bottom, edge)
    fill(img, lambda x, y: left + 3 <= x <= right - 3 and top + 3 <= y <= bottom - 3, paper)
    mid = (left + right) / 2
    depth = (bottom - top) * 0.55

    def in_flap(x, y):
        if not (left + 3 <= x <= right - 3 and top + 3 <= y):
            return False
        return y <= top + 3 + depth * (1 - abs(x - mid) / (mid - left))
    fill(img, in_flap, flap)
    line(img, left + 3, top + 3, mid, top + 3 + depth, 3, edge)
    line(img, right - 3, top + 3, mid, top + 3 + depth, 3, edge)


def quill(img):
    vane, shaft = (40, 110, 180, 255), (20, 50, 90, 255)

    def in_vane(x, y):
        # An ellipse leaning from the lower left to the upper right.
        u, v = (x - 86) * 0.707 - (y - 42) * 0.707, (x - 86) * 0.707 + (y - 42) * 0.707
        return (u / 40) ** 2 + (v / 11) ** 2 <= 1
    fill(img, in_vane, vane)
    line(img, 58, 70, 116, 12, 3, shaft)


def document(img):
    paper, edge = (255, 255, 255, 255), (80, 80, 80, 255)
    fold = 30

    def in_sheet(x, y):
        return 20 <= x <= 108 and 6 <= y <= 122 and not (x - (108 - fold)) > (y - 6)
    fill(img, lambda x, y: 17 <= x <= 111 and 3 <= y <= 125 and not (x - (111 - fold)) > (y - 3), edge)
    fill(img, in_sheet, paper)
    fill(img, lambda x, y: 108 - fold <= x <= 108 and 6 <= y <= 6 + fold and (x - (108 - fold)) <= (y - 6),
         (210, 210, 210, 255))


def write_png(path, img):
    raw = b"".join(b"\0" + b"".join(struct.pack("BBBB", *px) for px in row) for row in img)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        out.write(chunk(b"IEND", b""))


program = canvas()
envelope(program, 8, 44, 112, 116)
quill(program)
write_png("icon128.png", program)

doc = canvas()
document(doc)
envelope(doc, 32, 58, 96, 104)
write_png("icon129.png", doc)
