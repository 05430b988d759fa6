#!/usr/bin/env python3
"""Draws the programs' icons as Windows icon files with the sizes Explorer
asks for (16, 32 and 48 px as bitmaps, 256 px as PNG for the large views):
the panel's, a DE-9 connector and a lit lamp (the panel shows lamps), and
the bench's, a console window with a prompt above a DE-9, so that the two
programs are told apart in Explorer and on the taskbar.

Usage: draw.py [FOLDER]   (default: this script's folder) writes
pellumo-panel.ico and pellumo-bench.ico there.

The icons are committed beside this script, so that a build needs no
Python; change the drawing here and run it again. Python's standard library
only, and the same bytes on every run.
"""

import struct
import sys
import zlib
from pathlib import Path

SIZES = (16, 32, 48, 256)

SHELL = (0x55, 0x5E, 0x6A)     # the connector's metal edge
FACE = (0xD9, 0xDD, 0xE2)      # its face
PIN = (0x2A, 0x2F, 0x36)       # the pins
LAMP = (0x28, 0xDC, 0x3C)      # lit, as the panel's lamps
LAMP_EDGE = (0x14, 0x6E, 0x1E)
GLOW = (0xFF, 0xE0, 0x66)      # the rays
SCREEN = (0x1B, 0x1F, 0x24)    # the console's screen


def trapezoid(top, bottom, y0, y1, cx):
    """Point test for the DE-9's D shape: wider at the top, centred on cx."""
    def inside(x, y):
        if not y0 <= y <= y1:
            return False
        half = top + (bottom - top) * (y - y0) / (y1 - y0)
        return abs(x - cx) <= half
    return inside


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r, width):
    return lambda x, y: (r - width) ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def bar(x0, y0, x1, y1, width):
    """A thick line from (x0, y0) to (x1, y1)."""
    dx, dy = x1 - x0, y1 - y0
    length2 = dx * dx + dy * dy

    def inside(x, y):
        t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / length2))
        px, py = x0 + t * dx, y0 + t * dy
        return (x - px) ** 2 + (y - py) ** 2 <= (width / 2) ** 2
    return inside


def box(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def bench_shapes(size):
    """The bench's drawing: a console window with a prompt in the lamps'
    green, a DE-9 at its foot. The smallest size keeps the window and the
    prompt only."""
    small = size <= 16
    stroke = 0.09 if small else 0.06
    parts = [
        (box(0.04, 0.06, 0.96, 0.72 if not small else 0.90), SHELL),
        (box(0.09, 0.18, 0.91, 0.67 if not small else 0.85), SCREEN),
        (bar(0.18, 0.30, 0.32, 0.42, stroke), LAMP),
        (bar(0.32, 0.42, 0.18, 0.54, stroke), LAMP),
        (bar(0.40, 0.56, 0.62, 0.56, stroke), LAMP),
    ]
    if small:
        return parts
    parts += [
        (trapezoid(0.27, 0.21, 0.60, 0.96, 0.70), SHELL),
        (trapezoid(0.23, 0.17, 0.64, 0.92, 0.70), FACE),
    ]
    for count, y, spread in ((3, 0.73, 0.28), (2, 0.84, 0.17)):
        for i in range(count):
            x = 0.70 - spread / 2 + spread * i / (count - 1)
            parts.append((circle(x, y, 0.04), PIN))
    return parts


def shapes(size):
    """The panel's drawing in unit coordinates (0..1, y down), back to front. The
    smallest size leaves out what would only blur: four pins fewer, no rays."""
    small = size <= 16
    parts = [
        (trapezoid(0.48, 0.37, 0.42, 0.94, 0.5), SHELL),
        (trapezoid(0.42, 0.32, 0.47, 0.89, 0.5), FACE),
    ]
    top_pins, bottom_pins = (3, 2) if small else (5, 4)
    radius = 0.055 if small else 0.038
    for count, y, spread in ((top_pins, 0.60, 0.62), (bottom_pins, 0.76, 0.47)):
        for i in range(count):
            x = 0.5 - spread / 2 + spread * i / (count - 1)
            parts.append((circle(x, y, radius), PIN))
    lamp_x, lamp_y, lamp_r = 0.73, 0.25, 0.19 if small else 0.16
    if not small:
        for x1, y1 in ((0.73, 0.02), (0.96, 0.25), (0.90, 0.08), (0.56, 0.08), (0.90, 0.42)):
            dx, dy = x1 - lamp_x, y1 - lamp_y
            parts.append((bar(lamp_x + dx * 0.62, lamp_y + dy * 0.62, x1, y1, 0.045), GLOW))
    parts.append((circle(lamp_x, lamp_y, lamp_r), LAMP))
    parts.append((ring(lamp_x, lamp_y, lamp_r, 0.09 if small else 0.035), LAMP_EDGE))
    return parts


def render(size, drawing):
    """Rows of (r, g, b, a) with each pixel sampled on a grid, so that edges
    are smooth at every size."""
    grid = 4 if size <= 48 else 2
    parts = drawing(size)
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = a = 0
            for sy in range(grid):
                for sx in range(grid):
                    x = (px + (sx + 0.5) / grid) / size
                    y = (py + (sy + 0.5) / grid) / size
                    colour = None
                    for inside, fill in parts:
                        if inside(x, y):
                            colour = fill
                    if colour:
                        r, g, b, a = r + colour[0], g + colour[1], b + colour[2], a + 1
            n = grid * grid
            row.append((r // a, g // a, b // a, 255 * a // n) if a else (0, 0, 0, 0))
        rows.append(row)
    return rows


def png(rows):
    size = len(rows)
    raw = b"".join(b"\0" + bytes(c for pixel in row for c in pixel) for row in rows)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def dib(rows):
    """A 32-bit bitmap as an icon holds it: bottom-up BGRA, the height given
    twice over for the mask that follows (all shown: alpha decides)."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for r, g, b, a in row)
    mask_row = ((size + 31) // 32) * 4
    return header + pixels + b"\0" * (mask_row * size)


def icon(drawing):
    images = [png(render(s, drawing)) if s >= 256 else dib(render(s, drawing)) for s in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(SIZES, images):
        side = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


def main(argv):
    folder = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parent
    (folder / "pellumo-panel.ico").write_bytes(icon(shapes))
    (folder / "pellumo-bench.ico").write_bytes(icon(bench_shapes))


if __name__ == "__main__":
    main(sys.argv)
