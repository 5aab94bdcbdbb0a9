"""The button glyphs, each drawn on a 24 x 24 design grid through an artkit.Pen.

A glyph is white-on-black: 255 where the symbol is. Cuts (fill 0) separate parts of a
symbol with a little air, which keeps them readable at 17 pixels.
"""

import math


def user(p):
    p.ellipse(3.5, 13.5, 20.5, 30)
    p.rect(0, 21.5, 24, 24, fill=0)
    p.circle(12, 8, 6.2, fill=0)
    p.circle(12, 8, 4.6)


def _cloud(p):
    p.circle(6.8, 12.2, 4.8)
    p.circle(12.6, 8.6, 6.4)
    p.circle(18.0, 12.6, 4.4)
    p.rect(6.8, 11.5, 18.0, 17.0)


def _arrow(p, up, fill, grow=0.0):
    g = grow
    if up:
        p.rect(10.6 - g, 11.0, 13.4 + g, 22.5 + g, fill=fill)
        p.poly([(6.2 - 1.6 * g, 14.2 + g), (12, 8.2 - 1.4 * g), (17.8 + 1.6 * g, 14.2 + g)],
               fill=fill)
    else:
        p.rect(10.6 - g, 7.5 - g, 13.4 + g, 17.0, fill=fill)
        p.poly([(6.2 - 1.6 * g, 15.0 - g), (12, 21.2 + 1.4 * g), (17.8 + 1.6 * g, 15.0 - g)],
               fill=fill)


def upload(p):
    _cloud(p)
    _arrow(p, True, 0, grow=1.6)
    _arrow(p, True, 255)


def download(p):
    _cloud(p)
    _arrow(p, False, 0, grow=1.6)
    _arrow(p, False, 255)


def gear(p):
    teeth, outer, inner = 8, 10.6, 7.6
    pts = []
    for i in range(teeth):
        base = 2 * math.pi * i / teeth
        for da, r in ((-0.30, inner), (-0.17, outer), (0.17, outer), (0.30, inner)):
            a = base + da
            pts.append((12 + r * math.cos(a), 12 + r * math.sin(a)))
    p.poly(pts)
    p.circle(12, 12, 8.0)
    p.circle(12, 12, 3.4, fill=0)


def document(p):
    p.rect(4.5, 2.5, 19.5, 21.5, r=1.6)
    p.poly([(14, 2), (20, 2), (20, 8)], fill=0)
    p.poly([(14, 2.5), (14, 8), (19.5, 8)], fill=0)
    p.poly([(14.9, 3.6), (14.9, 7.1), (18.4, 7.1)])
    for y, x1 in ((10.5, 16.2), (14, 16.2), (17.5, 13.2)):
        p.rect(7.6, y, x1, y + 1.7, fill=0)


def headset(p):
    p.arc(3.8, 3.0, 20.2, 21.0, 180, 360, 2.3)
    p.rect(2.8, 11.0, 7.6, 19.0, r=1.8)
    p.rect(16.4, 11.0, 21.2, 19.0, r=1.8)
    p.line([(19.2, 18.5), (18.4, 20.6), (14.5, 21.6)], 1.5)
    p.rect(11.6, 20.2, 15.0, 23.0, r=1.3)


def floppy(p):
    p.poly([(3, 4.6), (4.6, 3), (17.4, 3), (21, 6.6), (21, 19.4), (19.4, 21), (4.6, 21),
            (3, 19.4)])
    p.rect(7.2, 4.8, 16.0, 10.2, r=0.6, fill=0)
    p.rect(12.4, 5.9, 14.6, 9.1)
    p.rect(6.4, 12.6, 17.6, 19.4, r=0.8, fill=0)
    p.rect(8.2, 14.6, 15.8, 15.7)
    p.rect(8.2, 16.9, 13.4, 18.0)


def database(p):
    p.ellipse(4.5, 2.8, 19.5, 8.2)
    p.rect(4.5, 5.5, 19.5, 18.8)
    p.ellipse(4.5, 16.0, 19.5, 21.4)
    for k in range(2):
        top = 3.0 + 5.2 * (k + 1)
        p.arc(4.5, top - 2.6, 19.5, top + 2.8, 0, 180, 1.3, fill=0)
    p.arc(4.5, 2.8, 19.5, 8.2, 180, 360, 1.0, fill=0)


def refresh(p):
    p.arc(3.5, 3.5, 20.5, 20.5, 200, 330, 2.6)
    p.arc(3.5, 3.5, 20.5, 20.5, 20, 150, 2.6)
    p.poly([(15.6, 1.6), (22.8, 8.2), (14.2, 10.2)])
    p.poly([(8.4, 22.4), (1.2, 15.8), (9.8, 13.8)])


def play(p):
    p.poly([(6.5, 3.5), (20.5, 12), (6.5, 20.5)])


def minimise(p):
    p.rect(6.0, 11.2, 18.0, 13.8, r=0.8)


def close(p):
    p.line([(7, 7), (17, 17)], 2.6)
    p.line([(17, 7), (7, 17)], 2.6)
