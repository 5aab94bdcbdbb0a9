"""Drawing helpers shared by the art script: supersampled masks, gradients, layers.

Everything is drawn at SS times the final size and reduced with a box filter, which gives
clean anti-aliased edges without depending on any renderer but Pillow.
"""

from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageFont

SS = 4
MAGENTA = (255, 0, 255)
FONT_FILES = (
    "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
)


def cjk_font(px):
    for path in FONT_FILES:
        try:
            return ImageFont.truetype(path, px)
        except OSError:
            continue
    raise SystemExit("no CJK font found (install fonts-wqy-microhei)")


class Pen:
    """Draws on a supersampled 'L' mask in the coordinates of a design grid.

    unit is the size of one grid step in final pixels, (ox, oy) the grid origin in final
    pixels; fill 255 draws, fill 0 cuts.
    """

    def __init__(self, w, h, unit=1.0, ox=0.0, oy=0.0):
        self.mask = Image.new("L", (w * SS, h * SS), 0)
        self.d = ImageDraw.Draw(self.mask)
        self.k = unit * SS
        self.ox, self.oy = ox * SS, oy * SS
        self.size = (w, h)

    def _p(self, x, y):
        return (self.ox + x * self.k, self.oy + y * self.k)

    def _box(self, x0, y0, x1, y1):
        a, b = self._p(x0, y0), self._p(x1, y1)
        return [a[0], a[1], b[0] - 1, b[1] - 1]

    def rect(self, x0, y0, x1, y1, fill=255, r=0):
        if r:
            self.d.rounded_rectangle(self._box(x0, y0, x1, y1), r * self.k, fill=fill)
        else:
            self.d.rectangle(self._box(x0, y0, x1, y1), fill=fill)

    def ellipse(self, x0, y0, x1, y1, fill=255):
        self.d.ellipse(self._box(x0, y0, x1, y1), fill=fill)

    def circle(self, cx, cy, r, fill=255):
        self.ellipse(cx - r, cy - r, cx + r, cy + r, fill)

    def ring(self, cx, cy, r, width, fill=255):
        self.d.ellipse(self._box(cx - r, cy - r, cx + r, cy + r), outline=fill,
                       width=max(1, round(width * self.k)))

    def poly(self, pts, fill=255):
        self.d.polygon([self._p(x, y) for x, y in pts], fill=fill)

    def line(self, pts, width, fill=255):
        self.d.line([self._p(x, y) for x, y in pts], fill=fill,
                    width=max(1, round(width * self.k)), joint="curve")
        for x, y in (pts[0], pts[-1]):
            self.circle(x, y, width / 2, fill)

    def arc(self, x0, y0, x1, y1, start, end, width, fill=255):
        self.d.arc(self._box(x0, y0, x1, y1), start, end, fill=fill,
                   width=max(1, round(width * self.k)))

    def done(self):
        return self.mask.resize(self.size, Image.BOX)


def vgradient(w, h, top, bottom):
    """An RGB(A) image fading from top to bottom colour."""
    mode = "RGBA" if len(top) == 4 else "RGB"
    col = Image.new(mode, (1, h))
    for y in range(h):
        t = y / (h - 1) if h > 1 else 0.0
        col.putpixel((0, y), tuple(round(a + (b - a) * t) for a, b in zip(top, bottom)))
    return col.resize((w, h), Image.NEAREST)


def solid(w, h, colour):
    return Image.new("RGBA", (w, h), tuple(colour) + ((255,) if len(colour) == 3 else ()))


def layer(canvas, paint, mask, opacity=1.0, at=(0, 0)):
    """Composites paint (image or colour) through mask onto the RGBA canvas."""
    w, h = mask.size
    if not isinstance(paint, Image.Image):
        paint = solid(w, h, paint)
    paint = paint.convert("RGBA")
    alpha = ImageChops.multiply(paint.getchannel("A"), mask)
    if opacity < 1.0:
        alpha = alpha.point(lambda v: round(v * opacity))
    paint.putalpha(alpha)
    top = Image.new("RGBA", canvas.size, (0, 0, 0, 0))
    top.paste(paint, at)
    canvas.alpha_composite(top)


def shift(mask, dx, dy):
    out = Image.new("L", mask.size, 0)
    out.paste(mask, (dx, dy))
    return out


def blur(mask, radius):
    return mask.filter(ImageFilter.GaussianBlur(radius))


def keyed(cell_rgba, backdrop_rgb, threshold=110):
    """Flattens a cell for a magenta colour key.

    The window keys out magenta exactly, so a pixel is either fully the button or fully the
    skin. Pixels that the button covers well are composited over the skin that sits behind
    the button, so their soft edge blends into the real background instead of into magenta.
    """
    flat = backdrop_rgb.convert("RGBA")
    flat.alpha_composite(cell_rgba)
    flat = flat.convert("RGB")
    keep = cell_rgba.getchannel("A").point(lambda v: 255 if v >= threshold else 0)
    out = Image.new("RGB", cell_rgba.size, MAGENTA)
    out.paste(flat, (0, 0), keep)
    return out


def key_mask(rgb):
    """255 wherever the picture is not the magenta key: what the window will show."""
    diff = ImageChops.difference(rgb.convert("RGB"), Image.new("RGB", rgb.size, MAGENTA))
    r, g, b = diff.split()
    return ImageChops.lighter(ImageChops.lighter(r, g), b).point(lambda v: 255 if v else 0)
