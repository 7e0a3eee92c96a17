#!/usr/bin/env python3
"""Draws the program's own artwork and writes it as real Windows image files:
res/QaldrenUpdate.ico (32x32 and 16x16, 16 colours), res/logo.bmp
(241x80, 8 bits per pixel, 256-entry colour table, uncompressed), and the
same icon as PNGs for the desktop menu (res/icons/).
Run it again only to change the pictures; the outputs are committed."""
import struct, os, zlib

HERE = os.path.dirname(os.path.abspath(__file__))
RES = os.path.join(HERE, "..", "res")

# The 16-colour palette of the classic VGA set, as (r, g, b).
VGA = [(0,0,0),(128,0,0),(0,128,0),(128,128,0),(0,0,128),(128,0,128),(0,128,128),(192,192,192),
       (128,128,128),(255,0,0),(0,255,0),(255,255,0),(0,0,255),(255,0,255),(0,255,255),(255,255,255)]
BLACK, NAVY, TEAL, SILVER, GREY, GREEN, YELLOW, BLUE, CYAN, WHITE = 0, 4, 6, 7, 8, 10, 11, 12, 14, 15

def canvas(w, h, c):
    return [[c] * w for _ in range(h)]

def rect(img, x0, y0, x1, y1, c):
    for y in range(max(y0, 0), min(y1, len(img))):
        for x in range(max(x0, 0), min(x1, len(img[0]))):
            img[y][x] = c

def register_glyph(img, s):
    """A cash register: display on a stand, a body with keys, a drawer. s = size."""
    u = s / 32.0
    R = lambda a, b, c, d, col: rect(img, round(a*u), round(b*u), round(c*u), round(d*u), col)
    R(6, 2, 26, 11, BLACK); R(7, 3, 25, 10, CYAN); R(9, 5, 20, 7, NAVY)       # customer display
    R(14, 11, 18, 14, GREY)                                                    # stand
    R(2, 14, 30, 26, BLACK); R(3, 15, 29, 25, SILVER)                          # body
    for row in range(3):
        for col in range(5):
            x, y = 5 + col * 4, 16 + row * 3
            R(x, y, x + 3, y + 2, BLUE if col < 4 else GREEN)                  # keys
    R(1, 26, 31, 31, BLACK); R(2, 27, 30, 30, GREY); R(13, 28, 19, 29, YELLOW) # drawer

def ico_image(size):
    img = canvas(size, size, None)
    register_glyph(img, size)
    xor = b""
    stride4 = ((size * 4 + 31) // 32) * 4
    for y in reversed(range(size)):
        row = bytearray()
        for x in range(0, size, 2):
            a = img[y][x] or 0
            b = img[y][x + 1] or 0
            row.append((a << 4) | b)
        xor += bytes(row) + b"\0" * (stride4 - len(row))
    stride1 = ((size + 31) // 32) * 4
    mask = b""
    for y in reversed(range(size)):
        bits = 0
        row = bytearray()
        for x in range(size):
            bits = (bits << 1) | (1 if img[y][x] is None else 0)
            if x % 8 == 7:
                row.append(bits); bits = 0
        mask += bytes(row) + b"\0" * (stride1 - len(row))
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, len(xor) + len(mask), 0, 0, 16, 0)
    palette = b"".join(struct.pack("BBBB", b, g, r, 0) for r, g, b in VGA)
    return header + palette + xor + mask

def write_ico(path):
    images = [(32, ico_image(32)), (16, ico_image(16))]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    out += b"".join(d for _, d in images)
    open(path, "wb").write(out)

def write_png(path, size):
    """The icon as a PNG for desktop menus: RGBA, transparent background."""
    img = canvas(size, size, None)
    register_glyph(img, size)
    raw = b""
    for row in img:
        raw += b"\0" + b"".join(bytes(VGA[c]) + b"\xff" if c is not None else b"\0\0\0\0" for c in row)
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    open(path, "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))

# A 5x7 pixel font for the few letters the logo needs.
FONT = {
    "Q": ["01110","10001","10001","10001","10101","10010","01101"],
    "A": ["01110","10001","10001","11111","10001","10001","10001"],
    "L": ["10000","10000","10000","10000","10000","10000","11111"],
    "D": ["11110","10001","10001","10001","10001","10001","11110"],
    "R": ["11110","10001","10001","11110","10100","10010","10001"],
    "E": ["11111","10000","10000","11110","10000","10000","11111"],
    "N": ["10001","11001","10101","10011","10001","10001","10001"],
    "U": ["10001","10001","10001","10001","10001","10001","01110"],
    "P": ["11110","10001","10001","11110","10000","10000","10000"],
    "T": ["11111","00100","00100","00100","00100","00100","00100"],
    " ": ["00000"] * 7,
}

def text(img, x, y, s, scale, c, shadow=None):
    for ch in s:
        glyph = FONT[ch]
        for gy, line in enumerate(glyph):
            for gx, bit in enumerate(line):
                if bit == "1":
                    if shadow is not None:
                        rect(img, x + gx*scale + 1, y + gy*scale + 1, x + (gx+1)*scale + 1, y + (gy+1)*scale + 1, shadow)
                    rect(img, x + gx*scale, y + gy*scale, x + (gx+1)*scale, y + (gy+1)*scale, c)
        x += 6 * scale

def write_logo(path):
    W, H = 241, 80
    # Palette: 0..63 a navy-to-blue gradient, then the VGA colours at 64..79, rest black.
    pal = [(8, 24 + i, 64 + i * 2) for i in range(64)] + VGA + [(0, 0, 0)] * (256 - 80)
    V = lambda c: 64 + c
    img = [[min(63, (x * 40) // W + (y * 24) // H) for x in range(W)] for y in range(H)]
    big = canvas(48, 48, None)
    register_glyph(big, 48)
    for y in range(48):
        for x in range(48):
            if big[y][x] is not None:
                img[16 + y][12 + x] = V(big[y][x])
    text(img, 68, 14, "QALDREN", 4, V(WHITE), shadow=V(BLACK))
    rect(img, 68, 48, 68 + 6 * 4 * 7 - 4, 50, V(YELLOW))
    text(img, 68, 56, "UPDATE", 2, V(CYAN))
    stride = (W + 3) // 4 * 4
    pixels = b"".join(bytes(img[y]) + b"\0" * (stride - W) for y in reversed(range(H)))
    palette = b"".join(struct.pack("BBBB", b, g, r, 0) for r, g, b in pal)
    info = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 8, 0, len(pixels), 2835, 2835, 256, 0)
    offset = 14 + len(info) + len(palette)
    head = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    open(path, "wb").write(head + info + palette + pixels)

if __name__ == "__main__":
    write_ico(os.path.join(RES, "QaldrenUpdate.ico"))
    write_logo(os.path.join(RES, "logo.bmp"))
    for size in (16, 32, 48):
        write_png(os.path.join(RES, "icons", "qaldren-update-%d.png" % size), size)
