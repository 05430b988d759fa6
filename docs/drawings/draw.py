#!/usr/bin/env python3
"""Draws the wiring pictures of the user guide as SVG files.

Usage: draw.py [FOLDER]   (default: the folder of this script)

Writes db9-front.svg, foot-switch.svg, busy-light.svg and loopback-plug.svg.
The SVGs are committed beside this script, so that the guide shows them
wherever it is read; change the drawings here and run it again.

Every pin label is a group <g class="pin" data-pin="N"> holding the pin's
number and signal name as visible text, so that a test can read them back
and hold them against the guide's pin table.
"""

import sys
from pathlib import Path

# Pin, signal, what the line is to the plug-in (the guide's pin table).
PINS = {
    1: ("DCD", "input"),
    2: ("RXD", "data"),
    3: ("TXD", "data"),
    4: ("DTR", "output"),
    5: ("GND", "ground"),
    6: ("DSR", "input"),
    7: ("RTS", "output"),
    8: ("CTS", "input"),
    9: ("RI", "input"),
}
COLOURS = {"input": "#1f5fa8", "output": "#b03a2e", "ground": "#222222", "data": "#9a9a9a"}
INK = "#222222"
FONT = 'font-family="DejaVu Sans, Verdana, Arial, sans-serif"'


class Svg:
    def __init__(self, width, height, title):
        self.width, self.height, self.title = width, height, title
        self.parts = []

    def add(self, text):
        self.parts.append(text)

    def line(self, points, colour=INK, width=2.5):
        coords = " ".join(f"{x},{y}" for x, y in points)
        self.add(f'<polyline points="{coords}" fill="none" stroke="{colour}" '
                 f'stroke-width="{width}" stroke-linejoin="round" stroke-linecap="round"/>')

    def dot(self, x, y, colour=INK):
        self.add(f'<circle cx="{x}" cy="{y}" r="4.5" fill="{colour}"/>')

    def text(self, x, y, text, size=15, anchor="middle", colour=INK, bold=False):
        weight = ' font-weight="bold"' if bold else ""
        self.add(f'<text x="{x}" y="{y}" font-size="{size}" text-anchor="{anchor}" '
                 f'fill="{colour}"{weight}>{text}</text>')

    def pin(self, pin, x, y, name_at, anchor="middle", radius=16):
        """A pin: a dot in its line's colour with its number on it, and its signal
        name, grouped so that they read back together."""
        name, kind = PINS[pin]
        self.add(f'<g class="pin" data-pin="{pin}">')
        self.add(f'<circle cx="{x}" cy="{y}" r="{radius}" fill="{COLOURS[kind]}"/>')
        self.text(x, y + 5, str(pin), size=14, colour="#ffffff", bold=True)
        self.text(*name_at, name, size=15, anchor=anchor, colour=COLOURS[kind], bold=True)
        self.add("</g>")

    def write(self, path):
        body = "\n  ".join(self.parts)
        path.write_text(
            f'<svg xmlns="http://www.w3.org/2000/svg" width="{self.width}" height="{self.height}" '
            f'viewBox="0 0 {self.width} {self.height}" {FONT}>\n'
            f"  <title>{self.title}</title>\n"
            f'  <rect width="{self.width}" height="{self.height}" fill="#ffffff"/>\n'
            f"  {body}\n</svg>\n", encoding="utf-8")


def legend(svg, x, y, kinds):
    names = {"input": "input", "output": "output", "ground": "ground", "data": "data, not used"}
    for kind in kinds:
        svg.add(f'<rect x="{x}" y="{y - 11}" width="14" height="14" rx="3" fill="{COLOURS[kind]}"/>')
        svg.text(x + 20, y, names[kind], size=13, anchor="start")
        x += 34 + 8 * len(names[kind])


def db9_front(path):
    """The PC's male connector from the front: 1-5 on top, 6-9 below."""
    svg = Svg(520, 300, "DB9 connector of the PC, male, seen from the front")
    svg.add('<path d="M 80 70 L 440 70 Q 452 70 449 82 L 412 208 Q 409 220 397 220 '
            'L 123 220 Q 111 220 108 208 L 71 82 Q 68 70 80 70 Z" '
            'fill="#d9dde2" stroke="#555555" stroke-width="3"/>')
    for column, pin in enumerate(range(1, 6)):
        x = 140 + 60 * column
        svg.pin(pin, x, 115, (x, 52))
    for column, pin in enumerate(range(6, 10)):
        x = 170 + 60 * column
        svg.pin(pin, x, 175, (x, 250))
    legend(svg, 40, 285, ["input", "output", "ground", "data"])
    svg.write(path)


class Strip:
    """The connector as a column of the pins a circuit uses, wires leaving to the right."""

    def __init__(self, svg, pins, top=60, pitch=56, x=30):
        self.pins, self.top, self.pitch = pins, top, pitch
        self.right = x + 110
        height = pitch * (len(pins) - 1) + 50
        svg.add(f'<rect x="{x}" y="{top - 30}" width="110" height="{height}" rx="8" '
                f'fill="#d9dde2" stroke="#555555" stroke-width="2.5"/>')
        svg.text(x + 55, top - 38, "DB9", size=13)
        for pin in pins:
            y = self.wire_y(pin)
            colour = COLOURS[PINS[pin][1]]
            svg.pin(pin, x + 24, y, (x + 50, y + 5), anchor="start", radius=13)
            svg.line([(self.right - 8, y), (self.right + 4, y)], colour)
            svg.dot(self.right + 4, y, colour)

    def wire_y(self, pin):
        return self.top + self.pitch * self.pins.index(pin) - 5


def foot_switch(path):
    svg = Svg(520, 200, "Foot switch between RTS and CTS")
    strip = Strip(svg, [7, 8])
    a, b = strip.wire_y(7), strip.wire_y(8)
    x = strip.right + 4
    # A push-to-make switch across the two wires.
    svg.line([(x, a), (330, a), (330, a + 14)])
    svg.line([(x, b), (330, b), (330, b - 14)])
    svg.dot(330, a + 14)
    svg.dot(330, b - 14)
    # The lever, open: pressing the pedal closes it.
    svg.line([(330, b - 14), (312, a + 10)], width=3)
    svg.text(350, (a + b) / 2 + 5, "foot switch", anchor="start")
    svg.text(30, 175, "SET RTS 1 feeds the switch; pressed, CTS is on: +16", size=14,
             anchor="start")
    svg.write(path)


def busy_light(path):
    svg = Svg(520, 260, "Busy light on DTR: 1 kOhm resistor, LED and a diode across it")
    strip = Strip(svg, [4, 5], pitch=150)
    top, bottom = strip.wire_y(4), strip.wire_y(5)
    x = strip.right + 4
    led, diode = 330, 430
    # The resistor in the wire from DTR.
    svg.line([(x, top), (200, top)])
    svg.add(f'<rect x="200" y="{top - 10}" width="60" height="20" fill="#ffffff" '
            f'stroke="{INK}" stroke-width="2.5"/>')
    svg.text(230, top - 18, "1 kΩ", size=14)
    svg.line([(260, top), (diode, top), (diode, top + 40)])
    svg.line([(led, top), (led, top + 40)])
    svg.dot(led, top)
    # The LED, anode up: it conducts from DTR to GND.
    middle = (top + bottom) / 2
    svg.add(f'<polygon points="{led - 16},{middle - 14} {led + 16},{middle - 14} {led},{middle + 12}" '
            f'fill="#f4d03f" stroke="{INK}" stroke-width="2.5" stroke-linejoin="round"/>')
    svg.line([(led - 16, middle + 12), (led + 16, middle + 12)])
    svg.line([(led, top + 40), (led, middle - 14)])
    svg.line([(led, middle + 12), (led, bottom - 40)])
    for dy in (0, 12):
        svg.line([(led + 22, middle - 10 + dy), (led + 36, middle - 20 + dy)], width=2)
    svg.text(led - 24, middle + 5, "LED", anchor="end")
    # The diode the other way round, so that a dropped DTR never reverses the LED.
    svg.add(f'<polygon points="{diode - 14},{middle + 12} {diode + 14},{middle + 12} {diode},{middle - 12}" '
            f'fill="#ffffff" stroke="{INK}" stroke-width="2.5" stroke-linejoin="round"/>')
    svg.line([(diode - 14, middle - 12), (diode + 14, middle - 12)])
    svg.line([(diode, top + 40), (diode, middle - 12)])
    svg.line([(diode, middle + 12), (diode, bottom)])
    svg.text(diode + 20, middle + 5, "1N4148", size=14, anchor="start")
    svg.line([(led, bottom - 40), (led, bottom)])
    svg.line([(x, bottom), (diode, bottom)], COLOURS["ground"])
    svg.dot(led, bottom)
    svg.text(30, 245, "SET DTR 1 lights it, SET DTR 0 puts it out", size=14, anchor="start")
    svg.write(path)


def loopback_plug(path):
    svg = Svg(520, 310, "Loopback plug: RTS to CTS; DTR to DSR and DCD")
    strip = Strip(svg, [7, 8, 4, 6, 1])
    x = strip.right + 4
    for source, targets, column in ((7, [8], 230), (4, [6, 1], 230)):
        ys = [strip.wire_y(p) for p in [source, *targets]]
        colour = COLOURS["output"]
        for y in ys:
            svg.line([(x, y), (column, y)], colour)
        svg.line([(column, min(ys)), (column, max(ys))], colour)
        for y in ys[1:-1]:
            svg.dot(column, y, colour)
    svg.text(250, strip.wire_y(7) + 33, "SET RTS 1: 16", size=14, anchor="start")
    svg.text(250, strip.wire_y(6) + 5, "SET DTR 1: 160", size=14, anchor="start")
    svg.text(250, strip.wire_y(1) + 5, "both raised: 176", size=14, anchor="start")
    svg.write(path)


DRAWINGS = {
    "db9-front.svg": db9_front,
    "foot-switch.svg": foot_switch,
    "busy-light.svg": busy_light,
    "loopback-plug.svg": loopback_plug,
}


def main(argv):
    folder = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parent
    for name, draw in DRAWINGS.items():
        draw(folder / name)


if __name__ == "__main__":
    main(sys.argv)
