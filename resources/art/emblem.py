"""The Zentavo emblem: one geometry, written out as SVG and drawn as PNG at any size.

Design grid 256 x 256: a dark rounded tile with a gold edge, a gold ring whose upper right
arc turns teal (the add-ons being kept in sync), and a bold gold "Z" in the middle.
"""

import math

from PIL import Image, ImageChops

from artkit import Pen, blur, layer, shift, vgradient

TILE = (16, 16, 240, 240)
TILE_R = 52
RING_C, RING_R, RING_W = (128, 128), 82, 13
SYNC_ARC = (-62, 28)  # degrees, clockwise from the positive x axis, as Pillow and SVG count
Z_POINTS = [(84, 78), (172, 78), (172, 101), (118, 155), (174, 155), (174, 178), (82, 178),
            (82, 155), (136, 101), (84, 101)]

GOLD = ((0xF6, 0xE2, 0x9E), (0x8A, 0x70, 0x32))
TILE_BODY = ((0x2E, 0x43, 0x5E), (0x0A, 0x10, 0x18))
TEAL = ((0x6F, 0xF0, 0xE0), (0x22, 0x9C, 0x94))
Z_FILL = ((0xFF, 0xF9, 0xE4), (0xE4, 0xB0, 0x48))


def _hex(c):
    return "#%02x%02x%02x" % c


def _arc_point(deg, r):
    a = math.radians(deg)
    return RING_C[0] + r * math.cos(a), RING_C[1] + r * math.sin(a)


def svg():
    def grad(name, pair):
        return ('    <linearGradient id="%s" x1="0" y1="0" x2="0" y2="1">\n'
                '      <stop offset="0" stop-color="%s"/>\n'
                '      <stop offset="1" stop-color="%s"/>\n'
                '    </linearGradient>\n' % (name, _hex(pair[0]), _hex(pair[1])))

    x0, y0, x1, y1 = TILE
    (ax, ay), (bx, by) = _arc_point(SYNC_ARC[0], RING_R), _arc_point(SYNC_ARC[1], RING_R)
    z = " ".join("%d,%d" % p for p in Z_POINTS)
    z_shadow = " ".join("%d,%d" % (x, y + 6) for x, y in Z_POINTS)
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" '
        'viewBox="0 0 256 256">\n'
        '  <title>Zentavo</title>\n'
        '  <defs>\n' + grad("gold", GOLD) + grad("body", TILE_BODY) + grad("teal", TEAL)
        + grad("z", Z_FILL) +
        '    <linearGradient id="gloss" x1="0" y1="0" x2="0" y2="1">\n'
        '      <stop offset="0" stop-color="#ffffff" stop-opacity="0.16"/>\n'
        '      <stop offset="1" stop-color="#ffffff" stop-opacity="0"/>\n'
        '    </linearGradient>\n'
        '    <filter id="soft"><feGaussianBlur stdDeviation="5"/></filter>\n'
        '  </defs>\n'
        '  <rect x="%d" y="%d" width="%d" height="%d" rx="%d" fill="url(#gold)"/>\n'
        % (x0, y0, x1 - x0, y1 - y0, TILE_R) +
        '  <rect x="%d" y="%d" width="%d" height="%d" rx="%d" fill="url(#body)"/>\n'
        % (x0 + 6, y0 + 6, x1 - x0 - 12, y1 - y0 - 12, TILE_R - 6) +
        '  <ellipse cx="128" cy="70" rx="92" ry="46" fill="url(#gloss)" filter="url(#soft)"/>\n'
        '  <circle cx="%d" cy="%d" r="%d" fill="none" stroke="url(#gold)" stroke-width="%d"/>\n'
        % (RING_C[0], RING_C[1], RING_R, RING_W) +
        '  <path d="M %.2f %.2f A %d %d 0 0 1 %.2f %.2f" fill="none" stroke="url(#teal)" '
        'stroke-width="%d"/>\n' % (ax, ay, RING_R, RING_R, bx, by, RING_W) +
        '  <polygon points="%s" fill="#000000" fill-opacity="0.45"/>\n' % z_shadow +
        '  <polygon points="%s" fill="url(#z)"/>\n' % z +
        '</svg>\n')


def png(size, tile=True):
    """The emblem at size x size pixels, RGBA.

    Without the tile (the dialogs' header icon) the ring, with a dark face, fills the picture. Below 32 pixels
    the ring is left out and the Z grows, so the letter stays readable at 16 and 24.
    """
    small = size < 32
    if tile:
        unit, off = size / 256, 0.0
    else:
        unit = size / (2 * (RING_R + RING_W / 2 + 1))
        off = size / 2 - 128 * unit
    img = Image.new("RGBA", (size, size), (0, 0, 0, 0))

    def pen():
        return Pen(size, size, unit, off, off)

    if tile:
        edge = max(6, 256 / size * 1.0)
        p = pen()
        p.rect(*TILE, r=TILE_R)
        outer = p.done()
        shade = blur(shift(outer, 0, max(1, size // 64)), max(0.5, size / 128))
        layer(img, (0, 0, 0), shade, 0.35)
        layer(img, vgradient(size, size, *GOLD), outer)
        p = pen()
        p.rect(TILE[0] + edge, TILE[1] + edge, TILE[2] - edge, TILE[3] - edge, r=TILE_R - edge)
        face = p.done()
        layer(img, vgradient(size, size, *TILE_BODY), face)
        p = pen()
        p.ellipse(36, 24, 220, 116)
        gloss = ImageChops.multiply(blur(p.done(), size / 48), face)
        layer(img, vgradient(size, size, (255, 255, 255, 52), (255, 255, 255, 0)), gloss)
    else:
        # Alone on a light dialog the gold would wash out: the ring gets a dark face.
        p = pen()
        p.circle(*RING_C, RING_R)
        layer(img, vgradient(size, size, *TILE_BODY), p.done())
    if not small:
        p = pen()
        p.ring(*RING_C, RING_R + RING_W / 2, RING_W)
        layer(img, vgradient(size, size, *GOLD), p.done())
        p = pen()
        r = RING_R + RING_W / 2
        p.arc(RING_C[0] - r, RING_C[1] - r, RING_C[0] + r, RING_C[1] + r, SYNC_ARC[0],
              SYNC_ARC[1], RING_W)
        layer(img, vgradient(size, size, *TEAL), p.done())
    zpts = Z_POINTS
    if small:
        zpts = [(128 + (x - 128) * 1.45, 128 + (y - 128) * 1.45) for x, y in Z_POINTS]
    p = pen()
    p.poly(zpts)
    zmask = p.done()
    layer(img, (0, 0, 0), blur(shift(zmask, 0, max(1, size // 48)), max(0.4, size / 160)), 0.6)
    layer(img, vgradient(size, size, *Z_FILL), zmask)
    return img
