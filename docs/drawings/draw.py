#!/usr/bin/env python3
"""Draws the wiring pictures of the user guide as SVG files.

Usage: draw.py [FOLDER]   (default: the folder of this script)

Writes db9-front.svg, foot-switch.svg, busy-light.svg, loopback-plug.svg,
relay-driver.svg and optocoupler.svg.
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


def resistor(svg, x, y, label, vertical=False, length=50):
    """A resistor centred on (x, y), with its value beside it."""
    if vertical:
        svg.add(f'<rect x="{x - 9}" y="{y - length / 2}" width="18" height="{length}" '
                f'fill="#ffffff" stroke="{INK}" stroke-width="2.5"/>')
        svg.text(x - 16, y + 5, label, size=14, anchor="end")
    else:
        svg.add(f'<rect x="{x - length / 2}" y="{y - 9}" width="{length}" height="18" '
                f'fill="#ffffff" stroke="{INK}" stroke-width="2.5"/>')
        svg.text(x, y - 16, label, size=14)


def diode(svg, x, y, towards, label=None, fill="#ffffff", size=13, label_at=None):
    """A diode centred on (x, y), conducting towards "right", "up" or "down"
    (its bar, the stripe of the part, on that side)."""
    s = size
    if towards == "right":
        points = [(x - s, y - s), (x - s, y + s), (x + s, y)]
        bar = [(x + s, y - s), (x + s, y + s)]
    elif towards == "up":
        points = [(x - s, y + s), (x + s, y + s), (x, y - s)]
        bar = [(x - s, y - s), (x + s, y - s)]
    else:
        points = [(x - s, y - s), (x + s, y - s), (x, y + s)]
        bar = [(x - s, y + s), (x + s, y + s)]
    coords = " ".join(f"{px},{py}" for px, py in points)
    svg.add(f'<polygon points="{coords}" fill="{fill}" stroke="{INK}" stroke-width="2.5" '
            f'stroke-linejoin="round"/>')
    svg.line(bar)
    if label:
        svg.text(*(label_at or (x + s + 8, y + 5)), label, size=14, anchor="start")


def light_rays(svg, x, y):
    for dy in (0, 12):
        svg.line([(x, y + dy), (x + 14, y - 10 + dy)], width=2)


def busy_light(path):
    svg = Svg(520, 260, "Busy light on DTR: 1 kOhm resistor, a 1N4148 and the LED in series")
    strip = Strip(svg, [4, 5], pitch=150)
    top, bottom = strip.wire_y(4), strip.wire_y(5)
    x = strip.right + 4
    led = 420
    middle = (top + bottom) / 2
    # The string from DTR: the resistor, the diode, then down through the LED,
    # both conducting from DTR to GND, so a dropped DTR drives nothing.
    svg.line([(x, top), (led, top), (led, middle - 14)])
    resistor(svg, 215, top, "1 kΩ")
    diode(svg, 310, top, "right")
    svg.text(310, top + 34, "1N4148", size=14)
    diode(svg, led, middle, "down", fill="#f4d03f", size=15)
    light_rays(svg, led + 22, middle - 10)
    svg.text(led - 24, middle + 5, "LED", anchor="end")
    svg.line([(led, middle + 15), (led, bottom)])
    svg.line([(x, bottom), (led, bottom)], COLOURS["ground"])
    svg.text(30, 245, "SET DTR 1 lights it, SET DTR 0 puts it out", size=14, anchor="start")
    svg.write(path)


def npn(svg, x, y):
    """An NPN transistor with its base lead ending at x - 30, y; returns the
    ends of its collector (up) and emitter (down) leads."""
    svg.add(f'<circle cx="{x}" cy="{y}" r="26" fill="#ffffff" stroke="{INK}" stroke-width="2.5"/>')
    svg.line([(x - 30, y), (x - 10, y)])
    svg.line([(x - 10, y - 16), (x - 10, y + 16)], width=3.5)
    svg.line([(x - 10, y - 7), (x + 10, y - 20), (x + 10, y - 40)])
    svg.line([(x - 10, y + 7), (x + 10, y + 20), (x + 10, y + 40)])
    svg.add(f'<polygon points="{x + 10},{y + 20} {x - 1},{y + 19} {x + 5},{y + 11}" fill="{INK}"/>')
    return (x + 10, y - 40), (x + 10, y + 40)


def relay_driver(path):
    svg = Svg(640, 380, "Relay driver: RTS through 4.7 kOhm to a BC547C; the relay's coil "
                        "on its own 12 V supply; the contacts to a pulse relay and the strike")
    strip = Strip(svg, [7, 5], top=220, pitch=110)
    line, ground = strip.wire_y(7), strip.wire_y(5)
    x = strip.right + 4
    base = 250
    svg.line([(x, line), (base, line)])
    resistor(svg, 195, line, "4.7 kΩ")
    svg.dot(base, line)
    # From base to emitter: 100 kOhm, and the 1N4148 with its stripe at the base.
    svg.line([(base, line), (base, line + 22)])
    svg.line([(base - 36, line + 22), (base + 24, line + 22)])
    resistor(svg, base - 36, line + 55, "100 kΩ", vertical=True, length=40)
    svg.line([(base - 36, line + 22), (base - 36, line + 35)])
    svg.line([(base - 36, line + 75), (base - 36, ground)])
    diode(svg, base + 24, line + 55, "up")
    svg.text(base + 24, ground + 22, "1N4148", size=14)
    svg.line([(base + 24, line + 22), (base + 24, line + 42)])
    svg.line([(base + 24, line + 68), (base + 24, ground)])
    collector, emitter = npn(svg, base + 60, line)
    svg.line([(base, line), (base + 30, line)])
    svg.text(base + 96, line + 5, "BC547C", size=14, anchor="start")
    svg.line([emitter, (emitter[0], ground)])
    svg.line([(x, ground), (470, ground)], COLOURS["ground"])
    svg.dot(base - 36, ground)
    svg.dot(base + 24, ground)
    svg.dot(emitter[0], ground)
    # The coil from the plus of its own supply to the collector, a 1N4007 across it.
    cx, coil_top, coil_bottom = collector[0], 60, collector[1]
    svg.line([(cx, coil_bottom), (cx, 140)])
    svg.add(f'<rect x="{cx - 14}" y="90" width="28" height="50" fill="#ffffff" '
            f'stroke="{INK}" stroke-width="2.5"/>')
    svg.text(cx - 22, 106, "coil", size=14, anchor="end")
    svg.line([(cx, 90), (cx, coil_top)])
    svg.line([(cx, 75), (cx + 50, 75), (cx + 50, 102)])
    svg.line([(cx, 155), (cx + 50, 155), (cx + 50, 128)])
    diode(svg, cx + 50, 115, "up", label="1N4007", label_at=(cx + 58, 172))
    svg.dot(cx, 75)
    svg.dot(cx, 155)
    supply = 470
    svg.line([(cx, coil_top), (supply, coil_top), (supply, 90)])
    svg.add(f'<rect x="{supply - 30}" y="90" width="60" height="60" rx="6" fill="#ffffff" '
            f'stroke="{INK}" stroke-width="2.5"/>')
    svg.text(supply, 116, "12 V", size=14)
    svg.text(supply, 134, "coil only", size=12)
    svg.text(supply - 20, 84, "+", size=16, bold=True)
    svg.text(supply - 20, 168, "−", size=16, bold=True)
    svg.line([(supply, 150), (supply, ground)], COLOURS["ground"])
    # The contacts, worked by the coil: the only part that touches the door's
    # circuit, drawn apart from the rest.
    contacts = 200
    svg.add(f'<line x1="{cx - 14}" y1="115" x2="{contacts + 10}" y2="115" stroke="{INK}" '
            f'stroke-width="1.5" stroke-dasharray="5,4"/>')
    svg.line([(contacts, 50), (contacts, 100)])
    svg.line([(contacts, 100), (contacts + 16, 130)], width=3)
    svg.line([(contacts, 134), (contacts, 170)])
    svg.dot(contacts, 100)
    svg.dot(contacts, 134)
    svg.text(contacts - 12, 106, "relay", size=13, anchor="end")
    svg.text(contacts - 12, 122, "contacts", size=13, anchor="end")
    svg.text(contacts - 12, 44, "to the pulse relay", size=13, anchor="end")
    svg.text(contacts - 12, 60, "and the strike", size=13, anchor="end")
    svg.text(30, 365, "The emitter and the coil supply's minus share the PC's ground (pin 5).",
             size=14, anchor="start")
    svg.write(path)


def optocoupler(path):
    svg = Svg(640, 330, "Optocoupler: RTS through 1 kOhm and a 1N4148 to the PC817's LED; "
                        "its transistor feeds the relay driver from the load's supply")
    strip = Strip(svg, [7, 5], top=90, pitch=150)
    line, ground = strip.wire_y(7), strip.wire_y(5)
    x = strip.right + 4
    led = 330
    middle = (line + ground) / 2
    svg.line([(x, line), (led, line), (led, middle - 15)])
    resistor(svg, 195, line, "1 kΩ")
    diode(svg, 265, line, "right")
    svg.text(265, line + 34, "1N4148", size=14)
    diode(svg, led, middle, "down", fill="#f4d03f", size=15)
    svg.line([(led, middle + 15), (led, ground)])
    svg.line([(x, ground), (led, ground)], COLOURS["ground"])
    # The coupler's package, and the light across its gap.
    svg.add(f'<rect x="{led - 30}" y="{middle - 48}" width="150" height="96" rx="6" fill="none" '
            f'stroke="#555555" stroke-width="2" stroke-dasharray="6,4"/>')
    svg.text(led + 45, middle - 56, "PC817", size=14)
    for dy in (-8, 6):
        svg.line([(led + 22, middle + dy), (led + 44, middle + dy)], width=2)
        svg.add(f'<polygon points="{led + 44},{middle + dy - 4} {led + 44},{middle + dy + 4} '
                f'{led + 51},{middle + dy}" fill="{INK}"/>')
    # Its phototransistor: collector to the load supply's plus, emitter on to
    # the relay driver, which sits on the load's side.
    tx = led + 80
    svg.line([(tx - 10, middle - 18), (tx - 10, middle + 18)], width=3.5)
    svg.line([(tx - 10, middle - 7), (tx + 10, middle - 20), (tx + 10, line)])
    svg.line([(tx - 10, middle + 7), (tx + 10, middle + 20), (tx + 10, ground)])
    svg.add(f'<polygon points="{tx + 10},{middle + 20} {tx - 1},{middle + 19} '
            f'{tx + 5},{middle + 11}" fill="{INK}"/>')
    svg.line([(tx + 10, line), (500, line)], COLOURS["output"])
    svg.line([(tx + 10, ground), (500, ground)])
    svg.text(508, line - 8, "+12 V of the", size=13, anchor="start")
    svg.text(508, line + 8, "load's supply", size=13, anchor="start")
    svg.text(508, ground - 8, "to the relay", size=13, anchor="start")
    svg.text(508, ground + 8, "driver's 4.7 kΩ", size=13, anchor="start")
    svg.text(30, 300, "Nothing on the right touches pin 5: the driver's emitter goes",
             size=14, anchor="start")
    svg.text(30, 318, "to the minus of the load's supply.", size=14, anchor="start")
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
    "relay-driver.svg": relay_driver,
    "optocoupler.svg": optocoupler,
}


def main(argv):
    folder = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parent
    for name, draw in DRAWINGS.items():
        draw(folder / name)


if __name__ == "__main__":
    main(sys.argv)
