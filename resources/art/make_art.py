#!/usr/bin/env python3
"""Draws Zentavo's window artwork and icons into resources/.

Run it after changing the artwork:  /usr/bin/python3 resources/art/make_art.py
It needs Pillow (Debian: python3-pil) and a CJK font (fonts-wqy-microhei) for the two wide
buttons' labels and the mock-up. The images it writes are committed; neither the build nor
CI runs this script. Output is deterministic: the same inputs give the same bytes.

What it writes (sizes and cell layouts are listed in resources/README.md):
  skin.png                      the main window's background, magenta where transparent
  buttons/<bitmap>_<name>.png   the twelve button strips, cells side by side
  icons/zentavo.svg, icons/hicolor/<n>x<n>/apps/zentavo.png   the application icon
  icons/dialog-header.png, icons/dialog-header@2x.png         the dialogs' header icon
  art/preview.png               a mock-up of the window with every button in place
"""

import os
import random
import sys

from PIL import Image, ImageChops, ImageDraw

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import emblem  # noqa: E402
import glyphs  # noqa: E402
from artkit import (MAGENTA, Pen, blur, cjk_font, key_mask, keyed, layer,  # noqa: E402
                    shift, vgradient)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The dialog template is 411 x 359 dialog units and the skin 620 x 540 pixels; the window
# maps one onto the other, so a control's pixel place is its dialog units scaled by these.
W, H = 620, 540
DU_X, DU_Y = W / 411, H / 359


def du(x, y):
    return round(x * DU_X), round(y * DU_Y)


def du_rect(x, y, w, h):
    x0, y0 = du(x, y)
    x1, y1 = du(x + w, y + h)
    return x0, y0, x1, y1


WEB = du_rect(18, 86, 377, 215)
PROGRESS = du_rect(80, 313, 175, 16)
COMBO = du_rect(321, 315, 71, 30)

# Bitmap resource, file name, control, template place, glyph, style.
BUTTONS = [
    (203, "minimise", 1000, (367, 7), glyphs.minimise, "caption"),
    (204, "close", 1001, (382, 7), glyphs.close, "caption-close"),
    (206, "login", 1004, (29, 47), glyphs.user, "round"),
    (208, "upload", 1005, (73, 47), glyphs.upload, "round"),
    (207, "download", 1006, (118, 47), glyphs.download, "round"),
    (212, "manage", 1007, (159, 47), glyphs.gear, "round"),
    (211, "log", 1008, (200, 47), glyphs.document, "round"),
    (214, "velkin", 1009, (243, 47), glyphs.headset, "round"),
    (213, "addon_save", 1010, (281, 47), glyphs.floppy, "round"),
    (210, "database", 1011, (323, 47), glyphs.database, "round"),
    (218, "start_game", 1017, (264, 313), glyphs.play, "wide-amber"),
    (219, "quick_update", 1012, (21, 313), glyphs.refresh, "wide-teal"),
]
WIDE_LABELS = {218: "开始游戏", 219: "快速更新"}

# Cell order per style, as the window's image lists expect it.
CAPTION_CELLS = ("normal", "hover", "pushed")
BUTTON_CELLS = ("normal", "pushed", "hover", "disabled")
CELL_SIZE = {"caption": (19, 19), "round": (31, 31), "wide": (76, 26)}


def style_kind(style):
    return style.split("-")[0]


# ---------------------------------------------------------------------------- skin

def panel(img, box, r=7, top=(0x22, 0x30, 0x45), bottom=(0x13, 0x1a, 0x26)):
    x0, y0, x1, y1 = box
    p = Pen(W, H)
    p.rect(x0, y0, x1, y1, r=r)
    outer = p.done()
    layer(img, (0, 0, 0), blur(shift(outer, 0, 2), 2.5), 0.55)
    layer(img, (0x05, 0x07, 0x0B), outer)
    p = Pen(W, H)
    p.rect(x0 + 1, y0 + 1, x1 - 1, y1 - 1, r=r - 1)
    rim = p.done()
    layer(img, vgradient(W, H, (0x4E, 0x60, 0x7A), (0x26, 0x31, 0x42)), rim)
    p = Pen(W, H)
    p.rect(x0 + 2, y0 + 2, x1 - 2, y1 - 2, r=r - 2)
    inner = p.done()
    # The panel's own gradient runs over its height, not the window's.
    body = Image.new("RGBA", (W, H), (0, 0, 0, 0))
    body.paste(vgradient(x1 - x0, y1 - y0, top + (255,), bottom + (255,)), (x0, y0))
    layer(img, body, inner)
    p = Pen(W, H)
    p.rect(x0 + 3, y0 + 2, x1 - 3, y0 + 3)
    layer(img, (255, 255, 255), p.done(), 0.07)


def gold_rule(img, y, x0, x1, colour=(0xB8, 0xA4, 0x5E), peak=1.0):
    """A one-pixel gold line that fades out towards both ends."""
    n = x1 - x0
    line = Image.new("RGBA", (n, 1))
    for i in range(n):
        t = 1 - abs(2 * i / (n - 1) - 1)
        a = round(255 * peak * min(1.0, t * 2.2))
        line.putpixel((i, 0), colour + (a,))
    top = Image.new("RGBA", (W, H), (0, 0, 0, 0))
    top.paste(line, (x0, y))
    img.alpha_composite(top)


def corner_brackets(img, box, length=14, colour=(0xC9, 0xB2, 0x68)):
    x0, y0, x1, y1 = box
    p = Pen(W, H)
    for cx, cy, dx, dy in ((x0, y0, 1, 1), (x1, y0, -1, 1), (x0, y1, 1, -1), (x1, y1, -1, -1)):
        p.rect(min(cx, cx + dx * length), min(cy, cy + dy * 2), max(cx, cx + dx * length),
               max(cy, cy + dy * 2))
        p.rect(min(cx, cx + dx * 2), min(cy, cy + dy * length), max(cx, cx + dx * 2),
               max(cy, cy + dy * length))
    layer(img, colour, p.done(), 0.85)


def diamond(img, cx, cy, r, colour):
    p = Pen(W, H)
    p.poly([(cx, cy - r), (cx + r, cy), (cx, cy + r), (cx - r, cy)])
    layer(img, colour, p.done())


def noise(w, h, seed, amplitude):
    rng = random.Random(seed)
    data = bytes(128 + rng.randint(-amplitude, amplitude) for _ in range(w * h))
    return Image.frombytes("L", (w, h), data)


def draw_skin():
    img = vgradient(W, H, (0x1D, 0x28, 0x39, 255), (0x0A, 0x0E, 0x15, 255))
    # Soft light from the top left, behind the emblem, and a warm glow along the bottom.
    p = Pen(W, H)
    p.ellipse(-160, -140, 260, 200)
    layer(img, (0x2C, 0x6E, 0x78), blur(p.done(), 60), 0.35)
    p = Pen(W, H)
    p.ellipse(120, 470, 500, 600)
    layer(img, (0x6A, 0x55, 0x25), blur(p.done(), 50), 0.22)
    # Fine grain keeps the large dark areas from banding.
    grain = noise(W, H, 201, 5)
    rgb = img.convert("RGB")
    rgb = ImageChops.add(rgb, Image.merge("RGB", [grain] * 3), 1.0, -128)
    img = rgb.convert("RGBA")

    # Title band with faint diagonal pinstripes.
    band = vgradient(W, 43, (0x2C, 0x3D, 0x56, 255), (0x15, 0x1D, 0x2A, 255))
    img.alpha_composite(band, (0, 0))
    stripes = Image.new("L", (W, 43), 0)
    d = ImageDraw.Draw(stripes)
    for x in range(-43, W, 7):
        d.line([(x, 42), (x + 42, 0)], fill=255)
    layer(img, (255, 255, 255), stripes, 0.025)
    gold_rule(img, 42, 0, W)
    p = Pen(W, H)
    p.rect(0, 43, W, 44)
    layer(img, (0, 0, 0), p.done(), 0.8)
    img.alpha_composite(emblem.png(34), (17, 5))

    # The menu row sits on a faint strip of its own.
    p = Pen(W, H)
    p.rect(24, 46, 240, 61, r=4)
    layer(img, (0, 0, 0), p.done(), 0.18)
    gold_rule(img, 61, 24, 240, peak=0.35)

    panel(img, (24, 65, 597, 124))
    panel(img, (WEB[0] - 6, WEB[1] - 5, WEB[2] + 6, WEB[3] + 5))
    # The page's own rectangle: a dark well that the web view covers.
    p = Pen(W, H)
    p.rect(WEB[0] - 1, WEB[1] - 1, WEB[2] + 1, WEB[3] + 1)
    layer(img, (0x03, 0x05, 0x08), p.done())
    p = Pen(W, H)
    p.rect(*WEB)
    layer(img, vgradient(W, H, (0x10, 0x16, 0x20), (0x0B, 0x0F, 0x16)), p.done())
    corner_brackets(img, (WEB[0] - 4, WEB[1] - 3, WEB[2] + 4, WEB[3] + 3))

    panel(img, (24, 464, 597, 503))
    # A groove for the progress bar, a little larger than the bar itself.
    x0, y0, x1, y1 = PROGRESS
    p = Pen(W, H)
    p.rect(x0 - 3, y0 - 3, x1 + 3, y1 + 3, r=7)
    groove = p.done()
    layer(img, (0x3C, 0x4B, 0x60), groove)
    p = Pen(W, H)
    p.rect(x0 - 2, y0 - 2, x1 + 2, y1 + 2, r=6)
    layer(img, vgradient(W, H, (0x02, 0x03, 0x05), (0x0C, 0x11, 0x18)), p.done())

    # Footer ornament.
    gold_rule(img, 521, 170, 450, peak=0.8)
    diamond(img, 310, 521.5, 4.5, (0xD8, 0xC2, 0x78))
    diamond(img, 310, 521.5, 2, (0x1A, 0x22, 0x2E))
    for dx in (-26, 26):
        diamond(img, 310 + dx, 521.5, 2, (0x9A, 0x88, 0x4C))

    # Window edge: a dark outline, a thin light bevel, and the rounded corners keyed out.
    p = Pen(W, H)
    p.rect(0, 0, W, H, r=14)
    shape = p.done()
    p = Pen(W, H)
    p.rect(1, 1, W - 1, H - 1, r=13)
    inside = p.done()
    layer(img, vgradient(W, H, (0x6A, 0x7E, 0xA0), (0x22, 0x2C, 0x3A)),
          ImageChops.subtract(shape, inside), 1.0)
    p = Pen(W, H)
    p.rect(2, 2, W - 2, H - 2, r=12)
    bevel = ImageChops.subtract(inside, p.done())
    layer(img, (0x04, 0x06, 0x0A), ImageChops.subtract(shape, inside))
    layer(img, vgradient(W, H, (0x74, 0x88, 0xA8), (0x1C, 0x24, 0x30)), bevel, 0.9)
    # Edge pixels blend towards black, which is what most desktops show around a window.
    rgb = Image.new("RGB", (W, H), (0, 0, 0))
    rgb.paste(img.convert("RGB"), (0, 0), shape)
    keep = shape.point(lambda v: 255 if v >= 128 else 0)
    out = Image.new("RGB", (W, H), MAGENTA)
    out.paste(rgb, (0, 0), keep)
    return out


# --------------------------------------------------------------------------- buttons

ROUND = {
    "normal": dict(rim=((0xE6, 0xD2, 0x8C), (0x6C, 0x5B, 0x2A)),
                   body=((0x31, 0x47, 0x66), (0x11, 0x19, 0x26)),
                   glyph=((0xFF, 0xF7, 0xDE), (0xDB, 0xC9, 0x8C)), gloss=0.16, shadow=0.8),
    "hover": dict(rim=((0xFF, 0xF2, 0xB6), (0xA5, 0x8C, 0x44)),
                  body=((0x2F, 0x78, 0x84), (0x12, 0x30, 0x3C)),
                  glyph=((0xFF, 0xFF, 0xFF), (0xF6, 0xEC, 0xC4)), gloss=0.24, shadow=0.9),
    "pushed": dict(rim=((0x9A, 0x86, 0x46), (0x55, 0x47, 0x1E)),
                   body=((0x0A, 0x10, 0x19), (0x23, 0x35, 0x4C)),
                   glyph=((0xE2, 0xD4, 0xA4), (0xB4, 0xA2, 0x70)), gloss=0.0, shadow=0.6),
    "disabled": dict(rim=((0x76, 0x78, 0x7A), (0x3C, 0x3E, 0x40)),
                     body=((0x34, 0x37, 0x3B), (0x1E, 0x20, 0x23)),
                     glyph=((0x80, 0x84, 0x89), (0x66, 0x6A, 0x6F)), gloss=0.05, shadow=0.0),
}

WIDE_BODY = {
    "teal": {"normal": ((0x36, 0x8C, 0x92), (0x12, 0x3E, 0x46)),
             "hover": ((0x4A, 0xB2, 0xB6), (0x18, 0x56, 0x5E)),
             "pushed": ((0x0C, 0x2E, 0x34), (0x22, 0x66, 0x6C))},
    "amber": {"normal": ((0xE2, 0xAC, 0x48), (0x7A, 0x4A, 0x10)),
              "hover": ((0xFA, 0xCA, 0x66), (0x98, 0x62, 0x18)),
              "pushed": ((0x62, 0x3C, 0x0C), (0xB2, 0x80, 0x2C))},
}


def glyph_mask(draw, size, box, offset=(0, 0)):
    """The glyph drawn into box (x, y, side) of a cell of the given size."""
    x, y, side = box
    unit = side / 24
    p = Pen(size[0], size[1], unit, x + offset[0], y + offset[1])
    draw(p)
    return p.done()


def draw_glyph(cell, mask, look, shadow=0.8):
    w, h = cell.size
    if shadow:
        layer(cell, (0, 0, 0), blur(shift(mask, 0, 1), 0.6), shadow)
    layer(cell, vgradient(w, h, *look), mask)


def round_cell(draw, state):
    s = ROUND[state]
    size = (31, 31)
    cell = Image.new("RGBA", size, (0, 0, 0, 0))
    p = Pen(*size)
    p.circle(15.5, 15.5, 14.6)
    disc = p.done()
    layer(cell, (0, 0, 0), blur(shift(disc, 0, 1), 0.8), 0.5)
    layer(cell, vgradient(31, 31, *s["rim"]), disc)
    p = Pen(*size)
    p.circle(15.5, 15.5, 12.9)
    body = p.done()
    layer(cell, (0, 0, 0), body)
    p = Pen(*size)
    p.circle(15.5, 15.5, 12.2)
    face = p.done()
    layer(cell, vgradient(31, 31, *s["body"]), face)
    if state == "pushed":
        layer(cell, (0, 0, 0), ImageChops.subtract(face, shift(face, 1, 2)), 0.5)
    if s["gloss"]:
        p = Pen(*size)
        p.ellipse(6, 4, 25, 15)
        gloss = ImageChops.multiply(p.done(), face)
        layer(cell, vgradient(31, 31, (255, 255, 255, 255), (255, 255, 255, 0)), gloss,
              s["gloss"])
    offset = (1, 1) if state == "pushed" else (0, 0)
    draw_glyph(cell, glyph_mask(draw, size, (7.0, 7.0, 17.0), offset), s["glyph"], s["shadow"])
    return cell


def wide_cell(draw, label, accent, state):
    size = (76, 26)
    cell = Image.new("RGBA", size, (0, 0, 0, 0))
    p = Pen(*size)
    p.rect(0.5, 0, 75.5, 25, r=6)
    shape = p.done()
    layer(cell, (0, 0, 0), blur(shift(shape, 0, 1), 0.7), 0.6)
    disabled = state == "disabled"
    rim = ((0x80, 0x82, 0x85), (0x3E, 0x40, 0x43)) if disabled else \
        ((0xFA, 0xE8, 0xA8), (0x70, 0x5C, 0x26))
    if state == "pushed":
        rim = ((0xA8, 0x92, 0x4E), (0x58, 0x48, 0x1C))
    layer(cell, vgradient(*size, *rim), shape)
    p = Pen(*size)
    p.rect(1.7, 1.2, 74.3, 23.8, r=5)
    face = p.done()
    body = ((0x3A, 0x3D, 0x41), (0x21, 0x23, 0x26)) if disabled else WIDE_BODY[accent][state]
    layer(cell, vgradient(*size, *body), face)
    if state == "pushed":
        layer(cell, (0, 0, 0), ImageChops.subtract(face, shift(face, 1, 2)), 0.5)
    elif not disabled:
        p = Pen(*size)
        p.rect(2.5, 2, 73.5, 11.5, r=4)
        layer(cell, vgradient(*size, (255, 255, 255, 255), (255, 255, 255, 0)),
              ImageChops.multiply(p.done(), face), 0.22 if state == "hover" else 0.16)
    off = (1, 1) if state == "pushed" else (0, 0)
    if disabled:
        look, halo = ((0x86, 0x8A, 0x8F), (0x6C, 0x70, 0x75)), 0.0
    elif state == "hover":
        look, halo = ((0xFF, 0xFF, 0xFF), (0xFF, 0xF6, 0xD8)), 0.9
    else:
        look, halo = ((0xFF, 0xFA, 0xEA), (0xEE, 0xDE, 0xB0)), 0.85
    draw_glyph(cell, glyph_mask(draw, size, (6.0, 6.5, 12.5), off), look, halo)
    text = Image.new("L", size, 0)
    font = cjk_font(12)
    d = ImageDraw.Draw(text)
    tw = d.textlength(label, font=font)
    x = 20 + (76 - 20 - 5 - tw) / 2
    d.text((x + off[0], 12.5 + off[1]), label, font=font, fill=255, anchor="lm")
    draw_glyph(cell, text, look, halo)
    return cell


def caption_cell(draw, state, danger):
    size = (19, 19)
    cell = Image.new("RGBA", size, (0, 0, 0, 0))
    p = Pen(*size)
    p.rect(0.5, 0.5, 18.5, 18.5, r=4.5)
    shape = p.done()
    p = Pen(*size)
    p.rect(1.5, 1.5, 17.5, 17.5, r=3.5)
    face = p.done()
    if state == "normal":
        rim, body = ((0x64, 0x76, 0x92), (0x2A, 0x35, 0x46)), \
            ((0x2C, 0x3A, 0x4F), (0x15, 0x1D, 0x29))
        look = ((0xF2, 0xE8, 0xC8), (0xC8, 0xB8, 0x84))
    elif state == "hover":
        rim = ((0xFF, 0xB4, 0xA8), (0x8E, 0x2A, 0x22)) if danger else \
            ((0x9A, 0xF0, 0xE8), (0x22, 0x6E, 0x70))
        body = ((0xD8, 0x4E, 0x46), (0x86, 0x1E, 0x1A)) if danger else \
            ((0x34, 0x8E, 0x94), (0x16, 0x4A, 0x52))
        look = ((0xFF, 0xFF, 0xFF), (0xF4, 0xF0, 0xE6))
    else:
        rim = ((0x9A, 0x3A, 0x32), (0x4A, 0x12, 0x10)) if danger else \
            ((0x2A, 0x6A, 0x6E), (0x10, 0x36, 0x3A))
        body = ((0x5E, 0x14, 0x12), (0xA6, 0x2E, 0x28)) if danger else \
            ((0x0E, 0x32, 0x38), (0x26, 0x6C, 0x72))
        look = ((0xE8, 0xE0, 0xD0), (0xC8, 0xC0, 0xB0))
    layer(cell, vgradient(*size, *rim), shape)
    layer(cell, vgradient(*size, *body), face)
    off = (1, 1) if state == "pushed" else (0, 0)
    draw_glyph(cell, glyph_mask(draw, size, (2.5, 2.5, 14.0), off), look, 0.8)
    return cell


def draw_strip(skin, spec):
    bitmap, name, control, place, draw, style = spec
    kind = style_kind(style)
    cw, ch = CELL_SIZE[kind]
    x, y = du(*place)
    backdrop = skin.crop((x, y, x + cw, y + ch))
    states = CAPTION_CELLS if kind == "caption" else BUTTON_CELLS
    strip = Image.new("RGB", (cw * len(states), ch), MAGENTA)
    for i, state in enumerate(states):
        if kind == "round":
            cell = round_cell(draw, state)
        elif kind == "wide":
            cell = wide_cell(draw, WIDE_LABELS[bitmap], style.split("-")[1], state)
        else:
            cell = caption_cell(draw, state, style.endswith("close"))
        strip.paste(keyed(cell, backdrop), (i * cw, 0))
    return strip


# ----------------------------------------------------------------------------- icons

ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)


def write_icons():
    icons = os.path.join(ROOT, "icons")
    with open(os.path.join(icons, "zentavo.svg"), "w", encoding="utf-8") as f:
        f.write(emblem.svg())
    for n in ICON_SIZES:
        folder = os.path.join(icons, "hicolor", "%dx%d" % (n, n), "apps")
        os.makedirs(folder, exist_ok=True)
        save(emblem.png(n), os.path.join(folder, "zentavo.png"))
    save(emblem.png(32, tile=False), os.path.join(icons, "dialog-header.png"))
    save(emblem.png(64, tile=False), os.path.join(icons, "dialog-header@2x.png"))


# --------------------------------------------------------------------------- preview

CAPTIONS = [  # (text, x, y, w, h) in dialog units; the window draws these, not the skin
    ("用户登录", 25, 70, 33, 8), ("上传配置", 67, 70, 33, 8), ("下载配置", 112, 70, 33, 8),
    ("插件管理", 153, 70, 33, 8), ("更新日志", 195, 70, 33, 8), ("Velkin语音", 242, 70, 25, 8),
    ("插件保存", 277, 70, 33, 8), ("数据库", 323, 70, 25, 8),
    ("文件(F)", 24, 31, 30, 8), ("设置(S)", 68, 31, 33, 8), ("帮助(H)", 114, 31, 35, 8),
]


def progress_mock(img, pos, text):
    """The progress bar as the window draws it, for the mock-up only."""
    x0, y0, x1, y1 = PROGRESS
    w, h = x1 - x0, y1 - y0
    bar = Image.new("RGB", (w, h))
    bar.paste(vgradient(w, h // 2, (217, 250, 234), (197, 230, 214)), (0, 0))
    bar.paste(vgradient(w, h - h // 2, (167, 200, 184), (197, 230, 214)), (0, h // 2))
    f = int(pos / 100 * w)
    if f:
        bar.paste(vgradient(f, h // 2, (187, 220, 204), (107, 140, 124)), (0, 0))
        bar.paste(vgradient(f, h - h // 2, (57, 90, 74), (127, 160, 144)), (0, h // 2))
    d = ImageDraw.Draw(bar)
    d.rounded_rectangle([0, 0, w - 1, h - 1], 2, outline=(98, 65, 81))
    font = cjk_font(12)
    label = "%s(%d%%)" % (text, pos)
    for dx, dy in ((-1, 0), (1, 0), (0, -1), (0, 1)):
        d.text((w / 2 + dx, h / 2 + dy), label, font=font, fill=(0, 0, 0), anchor="mm")
    d.text((w / 2, h / 2), label, font=font, fill=(255, 255, 0), anchor="mm")
    p = Pen(w, h)
    p.rect(0, 0, w, h, r=2.5)
    img.paste(bar, (x0, y0), p.done())


def page_mock(img):
    x0, y0, x1, y1 = WEB
    d = ImageDraw.Draw(img)
    d.rectangle([x0, y0, x1 - 1, y1 - 1], fill=(246, 244, 238))
    d.rectangle([x0, y0, x1 - 1, y0 + 70], fill=(58, 84, 110))
    font = cjk_font(20)
    d.text((x0 + 20, y0 + 35), "插件更新公告", font=font, fill=(255, 240, 200), anchor="lm")
    small = cjk_font(12)
    for i in range(9):
        y = y0 + 90 + i * 24
        d.text((x0 + 20, y), "· 新闻条目 %d" % (i + 1), font=small, fill=(60, 60, 60))
        d.line([(x0 + 20, y + 19), (x1 - 20, y + 19)], fill=(220, 216, 206))


def draw_preview(skin, strips):
    img = skin.copy()
    d = ImageDraw.Draw(img)
    page_mock(img)
    startup_disabled = {1005, 1006, 1010}
    for spec, strip in zip(BUTTONS, strips):
        bitmap, name, control, place, draw, style = spec
        cw, ch = CELL_SIZE[style_kind(style)]
        index = 0
        if control in startup_disabled:
            index = 3
        elif control in (1007, 1001):
            index = 1 if control == 1001 else 2  # one hover cell of each kind, to look at
        cell = strip.crop((index * cw, 0, index * cw + cw, ch))
        img.paste(cell, du(*place), key_mask(cell))
    title = cjk_font(15)
    x, y = du(39, 9)
    for dx in (0, 1):  # the title is bold; the CJK font has no bold face of its own
        d.text((x + dx, y + 2), "Zentavo V3.04 ", font=title, fill=(255, 255, 0))
    font = cjk_font(12)
    for text, cx, cy, cw_, ch_ in CAPTIONS:
        x0, y0, x1, y1 = du_rect(cx, cy, cw_, ch_)
        # A static text is clipped to its width, as the window will clip it (the mock-up
        # font is a little taller than the window's 12-pixel one, hence the slack).
        clip = Image.new("RGBA", (x1 - x0, y1 - y0 + 4), (0, 0, 0, 0))
        ImageDraw.Draw(clip).text((0, 0), text, font=font, fill=(178, 174, 101, 255))
        img.paste(clip, (x0, y0), clip)
    progress_mock(img, 37, "正在下载插件安装包")
    x0, y0, x1, _ = COMBO
    d.rectangle([x0, y0, x1 - 1, y0 + 21], fill=(250, 250, 250), outline=(120, 120, 120))
    d.text((x0 + 6, y0 + 11), "正式服", font=font, fill=(0, 0, 0), anchor="lm")
    d.polygon([(x1 - 14, y0 + 9), (x1 - 6, y0 + 9), (x1 - 10, y0 + 14)], fill=(40, 40, 40))
    return img


# ------------------------------------------------------------------------------ main

def save(img, path):
    # No time stamps or other varying chunks, so a re-run leaves git with nothing to commit.
    img.save(path, "PNG", optimize=True)


def main():
    skin = draw_skin()
    save(skin, os.path.join(ROOT, "skin.png"))
    strips = []
    for spec in BUTTONS:
        strip = draw_strip(skin, spec)
        strips.append(strip)
        save(strip, os.path.join(ROOT, "buttons", "%d_%s.png" % (spec[0], spec[1])))
    write_icons()
    save(draw_preview(skin, strips), os.path.join(ROOT, "art", "preview.png"))


if __name__ == "__main__":
    main()
