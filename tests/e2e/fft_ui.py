"""What the spectrum tests do in the spectrum view as a user: pick list items, and read
the plot from a screenshot against its own grid."""
import configparser

from harness import check, wait_for


def list_items(session, name):
    """The item texts of the drop-down list with this accessible name."""
    combo = session.control(name, "combo box")
    return [n.name for n in combo.findChildren(lambda x: x.roleName == "menu item", showingOnly=False)]


def choose(session, name, item):
    """Picks `item` in the drop-down list `name` the way a screen reader does, through
    the list's selection."""
    combo = session.control(name, "combo box")
    items = list_items(session, name)
    check(item in items, "%r offers %r, not %r" % (name, items, item))
    combo.querySelection().selectChild(items.index(item))
    wait_for("%r to show %r" % (name, item), lambda: shown_item(session, name) == item)


def shown_item(session, name):
    """The item the drop-down list shows."""
    selection = session.control(name, "combo box").querySelection()
    return selection.getSelectedChild(0).name if selection.nSelectedChildren else None


def saved_config(session):
    """The configuration file as the program left it."""
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(session.program + ".cfg")
    return parser


# ---- the plot in a screenshot ---------------------------------------------------------------

AXIS = (192, 192, 0)       # axes and ticks
GRID = (60, 60, 0)         # major grid lines: decades on the frequency axis


class Picture:
    """The pixels of one screen region, read from a screenshot with ImageMagick."""

    def __init__(self, png, x, y, w, h):
        import subprocess
        raw = subprocess.run(["convert", png, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage",
                              "-depth", "8", "rgb:-"], check=True, stdout=subprocess.PIPE).stdout
        check(len(raw) == 3 * w * h, "the screenshot holds the region %dx%d+%d+%d" % (w, h, x, y))
        self.raw, self.w, self.h = raw, w, h

    def at(self, x, y):
        i = 3 * (y * self.w + x)
        return tuple(self.raw[i:i + 3])


class SpectrumPlot:
    """The spectrum plot's data area found from its own axes, and its frequency axis
    read from the decade grid lines, whose first lies one decade above the axis' start
    (the X offset)."""

    def __init__(self, session, x_min, shot_name):
        node = session.control("Spectrum")
        (x, y), (w, h) = node.position, node.size
        png = session.screenshot(shot_name)
        check(png is not None, "screenshots need --artifacts")
        self.pic = Picture(png, x, y, w, h)
        self.x_min = x_min
        p = self.pic
        # The y axis is the column with the most axis colour; it spans the data area's
        # height. Curves are clipped to the data area, so they are looked for right of it.
        self.left = max(range(p.w), key=lambda c: sum(p.at(c, r) == AXIS for r in range(p.h)))
        rows = [r for r in range(p.h) if p.at(self.left, r) == AXIS]
        self.top, self.bottom = rows[0], rows[-1]
        self.right = p.w - 1
        height = self.bottom - self.top
        self.decades = [c for c in range(self.left + 1, self.right + 1)
                        if sum(p.at(c, r) == GRID for r in range(self.top, self.bottom)) > height / 2]
        check(len(self.decades) >= 2, "decade lines at %r" % self.decades)

    def frequency(self, column):
        """The frequency of a pixel column: one decade from line to line, the lines'
        columns fitted by a straight line (each is rounded to a whole pixel)."""
        k = range(len(self.decades))
        mean_k, mean_c = sum(k) / len(k), sum(self.decades) / len(k)
        per_decade = (sum((i - mean_k) * (c - mean_c) for i, c in zip(k, self.decades)) /
                      sum((i - mean_k) ** 2 for i in k))
        first = mean_c - per_decade * mean_k
        return self.x_min * 10.0 ** (1.0 + (column - first) / per_decade)

    def top_row(self, column, matches):
        for r in range(self.top, self.bottom):
            if matches(self.pic.at(column, r)):
                return r
        return self.bottom

    def peak_column(self, matches):
        """The data-area column where pixels that match reach highest."""
        return min(range(self.left + 1, self.right), key=lambda c: self.top_row(c, matches))
