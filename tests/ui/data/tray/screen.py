#!/usr/bin/python3
# Screenshots and pixel checks for the tray host check.
#   screen.py shot FILE                   saves the whole screen as PNG
#   screen.py icon BEFORE AFTER ICON ROWS prints "x y" of the tray picture's centre, found in
#                                         the top ROWS rows of AFTER but not of BEFORE
#   screen.py changed BEFORE AFTER        prints "left top right bottom" of what changed
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import Gdk, GdkPixbuf  # noqa: E402


def shot(path):
    root = Gdk.get_default_root_window()
    Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height()).savev(
        path, "png", [], [])


def pixels(pixbuf):
    data = pixbuf.get_pixels()
    n = pixbuf.get_n_channels()
    stride = pixbuf.get_rowstride()
    return data, n, stride


def signature_colours(icon_path, count=3):
    """The most frequent opaque colours of the picture, coarsely quantised."""
    icon = GdkPixbuf.Pixbuf.new_from_file(icon_path)
    data, n, stride = pixels(icon)
    histogram = {}
    for y in range(0, icon.get_height(), 2):
        for x in range(0, icon.get_width(), 2):
            p = y * stride + x * n
            if n == 4 and data[p + 3] < 250:
                continue
            key = (data[p] // 32, data[p + 1] // 32, data[p + 2] // 32)
            histogram[key] = histogram.get(key, 0) + 1
    best = sorted(histogram.items(), key=lambda item: -item[1])[:count]
    return [key for key, _ in best]


def matches(image, rows, colours):
    data, n, stride = pixels(image)
    found = {}
    for y in range(min(rows, image.get_height())):
        for x in range(image.get_width()):
            p = y * stride + x * n
            key = (data[p] // 32, data[p + 1] // 32, data[p + 2] // 32)
            if key in colours:
                found.setdefault(key, []).append((x, y))
    return found


def icon(before_path, after_path, icon_path, rows):
    colours = signature_colours(icon_path)
    before = matches(GdkPixbuf.Pixbuf.new_from_file(before_path), rows, colours)
    after = matches(GdkPixbuf.Pixbuf.new_from_file(after_path), rows, colours)
    new_points = []
    for colour in colours:
        fresh = set(after.get(colour, [])) - set(before.get(colour, []))
        if len(fresh) < 4:
            print("colour %s: only %d new pixels" % (str(colour), len(fresh)), file=sys.stderr)
            return 1
        new_points.extend(fresh)
    xs = sorted(x for x, _ in new_points)
    ys = sorted(y for _, y in new_points)
    print(xs[len(xs) // 2], ys[len(ys) // 2])
    return 0


def changed(before_path, after_path):
    a = GdkPixbuf.Pixbuf.new_from_file(before_path)
    b = GdkPixbuf.Pixbuf.new_from_file(after_path)
    da, na, sa = pixels(a)
    db, nb, sb = pixels(b)
    box = None
    for y in range(a.get_height()):
        for x in range(a.get_width()):
            pa, pb = y * sa + x * na, y * sb + x * nb
            if da[pa:pa + 3] != db[pb:pb + 3]:
                box = (x, y, x, y) if box is None else (
                    min(box[0], x), min(box[1], y), max(box[2], x), max(box[3], y))
    if box is None:
        return 1
    print(*box)
    return 0


def main(argv):
    if argv[1] == "shot":
        shot(argv[2])
        return 0
    if argv[1] == "icon":
        return icon(argv[2], argv[3], argv[4], int(argv[5]))
    if argv[1] == "changed":
        return changed(argv[2], argv[3])
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
