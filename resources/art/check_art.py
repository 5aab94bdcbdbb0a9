#!/usr/bin/env python3
"""Checks the committed artwork against what the window expects of it.

Run after make_art.py:  /usr/bin/python3 resources/art/check_art.py
Exits non-zero and names the file when a size, a cell count, the colour key or the licence
text's encoding is wrong. Like make_art.py it is a tool for whoever edits the artwork; the
build does not run it.
"""

import os
import sys

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from make_art import (BUTTON_CELLS, BUTTONS, CAPTION_CELLS, CELL_SIZE, ICON_SIZES,  # noqa: E402
                      ROOT, style_kind)

MAGENTA = (255, 0, 255)
problems = []


def fail(path, why):
    problems.append("%s: %s" % (os.path.relpath(path, ROOT), why))


def near_key(px):
    """A colour a keyed window would show as a pink fringe: close to magenta, not equal."""
    r, g, b = px
    return px != MAGENTA and r > 200 and b > 200 and g < 80


def check_keyed(path, size):
    if not os.path.exists(path):
        return fail(path, "missing"), None
    img = Image.open(path)
    if img.mode != "RGB":
        fail(path, "mode %s, the colour key needs plain RGB" % img.mode)
    if img.size != size:
        fail(path, "size %dx%d, expected %dx%d" % (img.size + size))
    img = img.convert("RGB")
    fringe = sum(1 for px in img.getdata() if near_key(px))
    if fringe:
        fail(path, "%d pixels nearly magenta (they would show as a pink fringe)" % fringe)
    return img


def check_skin():
    path = os.path.join(ROOT, "skin.png")
    img = check_keyed(path, (620, 540))
    if img is None:
        return
    w, h = img.size
    for corner in ((0, 0), (w - 1, 0), (0, h - 1), (w - 1, h - 1)):
        if img.getpixel(corner) != MAGENTA:
            fail(path, "corner %s is not transparent" % (corner,))
    for inside in ((w // 2, 0), (0, h // 2), (w // 2, h // 2), (w - 1, h // 2), (w // 2, h - 1)):
        if img.getpixel(inside) == MAGENTA:
            fail(path, "%s is transparent but lies inside the window" % (inside,))


def check_strips():
    for bitmap, name, _control, _place, _draw, style in BUTTONS:
        kind = style_kind(style)
        cw, ch = CELL_SIZE[kind]
        cells = len(CAPTION_CELLS if kind == "caption" else BUTTON_CELLS)
        path = os.path.join(ROOT, "buttons", "%d_%s.png" % (bitmap, name))
        img = check_keyed(path, (cw * cells, ch))
        if img is None:
            continue
        crops = [img.crop((i * cw, 0, i * cw + cw, ch)) for i in range(cells)]
        for i, cell in enumerate(crops):
            shown = sum(1 for px in cell.getdata() if px != MAGENTA)
            if shown < cw * ch // 2:
                fail(path, "cell %d shows only %d pixels" % (i, shown))
        for i in range(cells):
            for j in range(i + 1, cells):
                if crops[i].tobytes() == crops[j].tobytes():
                    fail(path, "cells %d and %d are identical" % (i, j))


def check_icons():
    for n in ICON_SIZES:
        path = os.path.join(ROOT, "icons", "hicolor", "%dx%d" % (n, n), "apps", "zentavo.png")
        if not os.path.exists(path):
            fail(path, "missing")
            continue
        img = Image.open(path)
        if img.size != (n, n) or img.mode != "RGBA":
            fail(path, "%s %dx%d, expected RGBA %dx%d" % ((img.mode,) + img.size + (n, n)))
    for name, n in (("dialog-header.png", 32), ("dialog-header@2x.png", 64)):
        path = os.path.join(ROOT, "icons", name)
        if not os.path.exists(path) or Image.open(path).size != (n, n):
            fail(path, "missing or not %dx%d" % (n, n))


def check_eula():
    path = os.path.join(ROOT, "eula.txt")
    data = open(path, "rb").read()
    try:
        text = data.decode("gbk")
    except UnicodeDecodeError as e:
        return fail(path, "not GBK: %s" % e)
    if b"\x00" in data:
        fail(path, "contains a NUL byte")
    if b"\n" in data.replace(b"\r\n", b""):
        fail(path, "a line ends in LF alone; the dialog expects CR LF")
    if text != text.rstrip():
        fail(path, "something follows the last sentence")


def main():
    check_skin()
    check_strips()
    check_icons()
    check_eula()
    for p in problems:
        print(p)
    print("%s: %d problem(s)" % ("FAILED" if problems else "ok", len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
