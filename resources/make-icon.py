#!/usr/bin/env python3
"""Draws the application icon (a database cylinder with an attach arrow) from one vector
description and writes every form of it:

  korvane-N.png   N = 16, 22, 24, 32, 48, 64, 128, 256: the icon theme's sizes, each
                  rendered at its own size (no image is a scaled copy of another)
  korvane.svg     the same shapes as a scalable image
  korvane.ico     32x32 and 16x16, each at 8 and 32 bits per pixel (the built-in icon)

Standard library only; run it again after changing the drawing, and commit what it writes.
`make-icon.py DIR` writes into DIR instead (used to check the committed files are current)."""
import math
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
SUBROWS = 16          # sub-scanlines per pixel row; coverage across a row is exact
ARC_STEPS = 64        # straight pieces per half ellipse when rasterising

# ---- the drawing, in a 1x1 square with y downwards ----

CX, RX, RY = 0.42, 0.34, 0.11        # the cylinder's axis and its ellipse radii
TOP, BOTTOM = 0.22, 0.80             # centres of the top face and of the bottom curve
BANDS = (0.41, 0.60)                 # the two dark bands round the body
AX, AY = 0.80, 0.62                  # where the arrow's head meets its shaft

BLUE_DARK, BLUE, BLUE_LIGHT = (20, 60, 130), (40, 110, 200), (140, 190, 245)
GREEN, WHITE = (30, 150, 60), (255, 255, 255)


def arc(cx, cy, rx, ry, a0, a1):
    """An elliptic arc from angle a0 to a1 (radians; increasing runs clockwise on screen)."""
    return ("arc", cx, cy, rx, ry, a0, a1)


def band(y, half_width):
    """The strip between two copies of the cylinder's lower curve, centred on y."""
    return [("move", CX - RX, y - half_width), arc(CX, y - half_width, RX, RY, math.pi, 0),
            ("line", CX + RX, y + half_width), arc(CX, y + half_width, RX, RY, 0, math.pi)]


def ellipse(cx, cy, rx, ry):
    return [("move", cx + rx, cy), arc(cx, cy, rx, ry, 0, math.pi), arc(cx, cy, rx, ry, math.pi, 2 * math.pi)]


def polygon(points):
    return [("move",) + points[0]] + [("line",) + p for p in points[1:]]


def arrow(grow):
    """The attach arrow pointing right; grow > 0 gives the outline around it."""
    g, d = grow, grow * math.sqrt(2) - grow
    return polygon([(AX - 0.17 - g, AY - 0.055 - g), (AX - g, AY - 0.055 - g), (AX - g, AY - 0.16 - g - d),
                    (AX + 0.16 + g + d, AY), (AX - g, AY + 0.16 + g + d), (AX - g, AY + 0.055 + g),
                    (AX - 0.17 - g, AY + 0.055 + g)])


# The body is shaded across for roundness: a linear gradient along x over these stops.
BODY_GRADIENT = ("gradient", CX - RX, CX + RX, [(0.0, BLUE), (0.3, BLUE_LIGHT), (1.0, BLUE_DARK)])

# Painted in order, each over the ones before it.
SHAPES = [
    ([("move", CX - RX, TOP), ("line", CX - RX, BOTTOM), arc(CX, BOTTOM, RX, RY, math.pi, 0),
      ("line", CX + RX, TOP)], BODY_GRADIENT),
    (band(BANDS[0], 0.02), BLUE_DARK),
    (band(BANDS[1], 0.02), BLUE_DARK),
    (band(BOTTOM - 0.0125, 0.0125), BLUE_DARK),
    (ellipse(CX, TOP, RX, RY), BLUE),
    (ellipse(CX, TOP, RX - 0.03, RY - 0.025), BLUE_LIGHT),
    (arrow(0.025), WHITE),
    (arrow(0.0), GREEN),
]


# ---- rasterising: exact coverage along each of SUBROWS sub-scanlines per pixel row ----

def flatten(path):
    """The path as one closed polygon."""
    points = []
    for op in path:
        if op[0] in ("move", "line"):
            points.append((op[1], op[2]))
        else:
            _, cx, cy, rx, ry, a0, a1 = op
            steps = max(2, int(ARC_STEPS * abs(a1 - a0) / math.pi))
            for i in range(1, steps + 1):
                a = a0 + (a1 - a0) * i / steps
                points.append((cx + rx * math.cos(a), cy + ry * math.sin(a)))
    return points


def coverage(points, size):
    """For each pixel, the share of it inside the polygon (even-odd rule)."""
    edges = [(x0 * size, y0 * size, x1 * size, y1 * size)
             for (x0, y0), (x1, y1) in zip(points, points[1:] + points[:1]) if y0 != y1]
    cover = [[0.0] * size for _ in range(size)]
    share = 1.0 / SUBROWS
    for sub in range(size * SUBROWS):
        y = (sub + 0.5) / SUBROWS
        xs = sorted(x0 + (y - y0) * (x1 - x0) / (y1 - y0)
                    for x0, y0, x1, y1 in edges if (y0 <= y < y1) or (y1 <= y < y0))
        row = cover[int(y)]
        for a, b in zip(xs[0::2], xs[1::2]):
            a, b = max(a, 0.0), min(b, float(size))
            if b <= a:
                continue
            ia, ib = int(a), int(b)
            if ia == ib:
                row[ia] += (b - a) * share
                continue
            row[ia] += (ia + 1 - a) * share
            for px in range(ia + 1, ib):
                row[px] += share
            if ib < size:
                row[ib] += (b - ib) * share
    return cover


def paint(fill, x):
    """The fill's colour at x (0..1)."""
    if fill[0] != "gradient":
        return fill
    _, x0, x1, stops = fill
    t = min(1.0, max(0.0, (x - x0) / (x1 - x0)))
    for (o0, c0), (o1, c1) in zip(stops, stops[1:]):
        if t <= o1:
            u = (t - o0) / (o1 - o0)
            return tuple(c0[i] + (c1[i] - c0[i]) * u for i in range(3))
    return stops[-1][1]


def render(size):
    """RGBA rows: every shape composited over the ones before it by its coverage."""
    acc = [[(0.0, 0.0, 0.0, 0.0)] * size for _ in range(size)]   # premultiplied
    for path, fill in SHAPES:
        cover = coverage(flatten(path), size)
        for py in range(size):
            row, crow = acc[py], cover[py]
            for px in range(size):
                a = min(1.0, crow[px])
                if a <= 0.0:
                    continue
                c = paint(fill, (px + 0.5) / size)
                r, g, b, al = row[px]
                row[px] = (c[0] * a + r * (1 - a), c[1] * a + g * (1 - a), c[2] * a + b * (1 - a),
                           a + al * (1 - a))
    rows = []
    for row in acc:
        out = []
        for r, g, b, a in row:
            if a <= 0.0:
                out.append((0, 0, 0, 0))
            else:
                out.append(tuple(min(255, int(round(v / a))) for v in (r, g, b)) + (int(round(a * 255)),))
        rows.append(out)
    return rows


# ---- the same shapes as SVG ----

def svg():
    scale = 256
    num = lambda v: f"{v * scale:.2f}".rstrip("0").rstrip(".")
    colour = lambda c: "#%02x%02x%02x" % tuple(int(round(v)) for v in c)
    defs, body = [], []
    for i, (path, fill) in enumerate(SHAPES):
        d = []
        for op in path:
            if op[0] == "move":
                d.append(f"M{num(op[1])} {num(op[2])}")
            elif op[0] == "line":
                d.append(f"L{num(op[1])} {num(op[2])}")
            else:
                _, cx, cy, rx, ry, a0, a1 = op
                large = 1 if abs(a1 - a0) > math.pi else 0
                sweep = 1 if a1 > a0 else 0
                d.append(f"A{num(rx)} {num(ry)} 0 {large} {sweep} "
                         f"{num(cx + rx * math.cos(a1))} {num(cy + ry * math.sin(a1))}")
        if fill[0] == "gradient":
            _, x0, x1, stops = fill
            stop_tags = "".join(f'<stop offset="{o}" stop-color="{colour(c)}"/>' for o, c in stops)
            defs.append(f'<linearGradient id="fill{i}" gradientUnits="userSpaceOnUse" x1="{num(x0)}" y1="0" '
                        f'x2="{num(x1)}" y2="0">{stop_tags}</linearGradient>')
            paint_ref = f"url(#fill{i})"
        else:
            paint_ref = colour(fill)
        body.append(f'<path fill="{paint_ref}" fill-rule="evenodd" d="{" ".join(d)} Z"/>')
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">\n'
            '<title>Korvane</title>\n'
            f'<defs>{"".join(defs)}</defs>\n' + "\n".join(body) + "\n</svg>\n")


# ---- file formats ----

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
    out = sys.argv[1] if len(sys.argv) > 1 else HERE
    os.makedirs(out, exist_ok=True)
    images = []
    for size in SIZES:
        rows = render(size)
        with open(os.path.join(out, f"korvane-{size}.png"), "wb") as f:
            f.write(png(rows))
        if size in (32, 16):
            images += [(size, bpp, dib(rows, bpp)) for bpp in (8, 32)]
    # The icon file lists 32x32 before 16x16, as it always has.
    images.sort(key=lambda image: -image[0])
    with open(os.path.join(out, "korvane.ico"), "wb") as f:
        f.write(ico(images))
    with open(os.path.join(out, "korvane.svg"), "w", encoding="utf-8") as f:
        f.write(svg())


if __name__ == "__main__":
    main()
