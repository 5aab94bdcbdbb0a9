"""The window is drawn on the screen and takes clicks.

Inside the window's rectangle only the skin's four rounded corners may show the desktop
behind it (a solid colour set on the root window); every other pixel must be the skin's, and
the outermost corner pixels are cut away (the desktop shows there).
A pointer in the middle of the window is over the window, and a click on the "日志" button
switches the caption under it, which the screen shows.
"""

import desktop
from desktop import Failure

# The skin's rounded corners (a radius of 12 pixels) lie within this square at each corner.
CORNER = 16


def desktop_pixels_outside_corners(image, window, desk):
    """(count, first few positions) of the window's pixels that show the desktop colour
    outside the four corner squares."""
    count, where = 0, []
    for row_index, row in enumerate(image.region(window.x, window.y, window.width,
                                                 window.height)):
        start = 0
        while True:
            at = row.find(desk, start)
            if at < 0:
                break
            start = at + 1
            if at % 3:
                continue
            x, y = at // 3, row_index
            in_corner = ((x < CORNER or x >= window.width - CORNER)
                         and (y < CORNER or y >= window.height - CORNER))
            if not in_corner:
                count += 1
                if len(where) < 5:
                    where.append((x, y))
    return count, where


def test():
    with desktop.Session("drawn") as session:
        session.start_program()
        window = session.main_window()
        if not (0 <= window.x and window.x + window.width <= 1280 and 0 <= window.y
                and window.y + window.height <= 900):
            raise Failure("the window lies outside the screen: %r" % window)
        desk = desktop.parse_hex_colour(session.root_colour)

        # The skin is painted a moment after the window maps; poll until every pixel outside
        # the corners is the skin's.
        seen = {}

        def drawn():
            image = session.screenshot()
            seen["image"] = image
            seen["result"] = desktop_pixels_outside_corners(image, window, desk)
            return seen["result"][0] == 0

        desktop.wait_until(
            "the skin to cover the window outside its corners", drawn, limit=15,
            detail=lambda: "%d of the window's %d pixels show the desktop behind it, "
            "first at %s (window-relative)" % (seen["result"][0], window.width * window.height,
                                             seen["result"][1]))

        # The corners themselves are cut away: the desktop shows through, not a black or
        # key-coloured square (no compositor runs here to blend translucent pixels).
        image = seen["image"]
        corners = [(window.x, window.y), (window.x + window.width - 1, window.y),
                   (window.x, window.y + window.height - 1),
                   (window.x + window.width - 1, window.y + window.height - 1)]
        for x, y in corners:
            if bytes(image.pixel(x, y)) != desk:
                raise Failure("the window's corner pixel at %d,%d shows %s, not the desktop "
                              "behind it" % (x, y, image.pixel(x, y)))

        # The middle of the window takes the pointer.
        middle = (window.x + window.width // 2, window.y + window.height // 2)
        session.x("xdotool", "mousemove", str(middle[0]), str(middle[1]))
        desktop.wait_until("the pointer in the window's middle",
                           lambda: session.pointer()[:2] == middle, limit=5)
        under = session.pointer()[2]
        # The window manager's frame around the window, the window or one of its own.
        if under not in session.ancestors(window.id) and window.id not in session.ancestors(
                under):
            raise Failure("the pointer at the window's middle %s is over window %#x, not the "
                          "program's window %#x" % (middle, under, window.id))

        # A click on "日志" changes the caption under it ("更新日志" becomes "Zentavo主页").
        caption = desktop.label_rect(1024)
        # The caption is centred on its layout place and may be wider than it.
        area = (window.x + caption[0] - 20, window.y + caption[1], caption[2] + 40, caption[3])
        before = session.screenshot().region(*area)
        session.click_in(window, desktop.button_centre(1008))
        # Move away so that the button's hover look does not count.
        session.x("xdotool", "mousemove", str(window.x + window.width // 2),
                  str(window.y + window.height - 5))
        desktop.wait_until('the caption under "日志" to change after a click on it',
                           lambda: session.screenshot().region(*area) != before, limit=10)
        session.check_running()


if __name__ == "__main__":
    desktop.main(test)
