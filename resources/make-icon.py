#!/usr/bin/env python3
"""Draws the application icon (a database cylinder with an attach arrow) and writes
korvane-16.png, korvane-32.png and korvane.ico (32x32 and 16x16, each at 8 and 32 bits per
pixel). Standard library only; run it again after changing the drawing."""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SUPERSAMPLE = 8


def lerp(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


def shade(x, y):
    """Colour and coverage of one point of the 1x1 design, or None outside the shape."""
    # The cylinder: body from y=0.22 to 0.78, ellipse caps of half-height 0.11.
    cx, rx, ry = 0.42, 0.34, 0.11
    top, bottom = 0.22, 0.80
    blue_dark, blue, blue_light = (20, 60, 130), (40, 110, 200), (140, 190, 245)
    # Arrow (attach), lower right, green.
    ax, ay = 0.80, 0.62
    if 0.62 <= x <= 0.97 and 0.44 <= y <= 0.80:
        dx, dy = x - ax, y - ay
        in_shaft = -0.17 <= dx <= 0.02 and abs(dy) <= 0.055
        in_head = 0.0 <= dx <= 0.16 and abs(dy) <= 0.16 - dx
        if in_shaft or in_head:
            return (30, 150, 60)
        if (-0.19 <= dx <= 0.04 and abs(dy) <= 0.075) or (-0.02 <= dx <= 0.18 and abs(dy) <= 0.19 - dx):
            return (255, 255, 255)
    ex = (x - cx) / rx
    if abs(ex) > 1:
        return None
    half = ry * math.sqrt(max(0.0, 1 - ex * ex))
    if top - half <= y <= top + half:
        # The top face, lighter; its rim darker.
        rim = abs(y - top) > half - 0.025
        return blue if rim else blue_light
    if top <= y <= bottom + half:
        # The body with two bands, shaded across for roundness.
        t = (ex + 1) / 2
        body = lerp(blue_light, blue_dark, t) if t > 0.5 else lerp(blue, blue_light, 0.5 - t)
        for band in (0.41, 0.60):
            if band + half - 0.02 <= y <= band + half + 0.02:
                return blue_dark
        if y > bottom + half - 0.025:
            return blue_dark
        return body
    return None


def render(size):
    """RGBA rows, supersampled for smooth edges."""
    rows = []
    n = SUPERSAMPLE
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0, 0, 0]
            hits = 0
            for sy in range(n):
                for sx in range(n):
                    c = shade((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size)
                    if c is not None:
                        hits += 1
                        for i in range(3):
                            acc[i] += c[i]
            if hits:
                row.append(tuple(a // hits for a in acc) + (255 * hits // (n * n),))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def png(rows):
    size = len(rows)
    raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def and_mask(rows):
    # 1 bit per pixel, rows bottom-up, each padded to 4 bytes; 1 = transparent.
    size = len(rows)
    stride = ((size + 31) // 32) * 4
    out = b""
    for row in reversed(rows):
        bits = bytearray(stride)
        for x, p in enumerate(row):
            if p[3] < 128:
                bits[x // 8] |= 0x80 >> (x % 8)
        out += bytes(bits)
    return out


def palette():
    # The 6x6x6 colour cube and 40 greys: enough for a small flat drawing.
    cols = [(r * 51, g * 51, b * 51) for r in range(6) for g in range(6) for b in range(6)]
    cols += [(int(i * 255 / 39),) * 3 for i in range(40)]
    return cols


def nearest(pal, c):
    return min(range(len(pal)), key=lambda i: sum((pal[i][k] - c[k]) ** 2 for k in range(3)))


def dib(rows, bpp):
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bpp, 0, 0, 0, 0,
                         256 if bpp == 8 else 0, 0)
    if bpp == 32:
        pixels = b"".join(bytes((p[2], p[1], p[0], p[3])) for row in reversed(rows) for p in row)
        return header + pixels + and_mask(rows)
    pal = palette()
    table = b"".join(bytes((c[2], c[1], c[0], 0)) for c in pal)
    cache = {}
    pixels = b""
    for row in reversed(rows):
        line = bytearray()
        for p in row:
            if p[3] < 128:
                line.append(0)
                continue
            key = p[:3]
            if key not in cache:
                cache[key] = nearest(pal, key)
            line.append(cache[key])
        line += b"\x00" * ((4 - len(line) % 4) % 4)
        pixels += bytes(line)
    return header + table + pixels + and_mask(rows)


def ico(images):
    # ICONDIR, then one ICONDIRENTRY per image, then the images.
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    data = b""
    for size, bpp, blob in images:
        # width, height (0 would mean 256), colour count (0: 256 or more), reserved, planes,
        # bits per pixel, size of the image data, its offset from the start of the file.
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, bpp, len(blob), offset + len(data))
        data += blob
    return out + data


def main():
    images = []
    for size in (32, 16):
        rows = render(size)
        with open(os.path.join(HERE, f"korvane-{size}.png"), "wb") as f:
            f.write(png(rows))
        for bpp in (8, 32):
            images.append((size, bpp, dib(rows, bpp)))
    with open(os.path.join(HERE, "korvane.ico"), "wb") as f:
        f.write(ico(images))


if __name__ == "__main__":
    main()
