"""A sine channel on trace 1, as a user puts it there: a click on its cell in the data
table, "Oscilloscope" in the channel dialog, Apply; then a level trigger on Ch.1 and
Start. Two screenshots a second apart show the trace standing still and crossing the
trigger level, rising, at x = 0; a finer V/div makes it taller."""
import re
import subprocess
import time

from harness import Session, check, replace_text, run, wait_for, xdotool

ADDRESS = "127.0.6.30"
# 1 ms per division: 20 ms across the plot, four periods of the 200 Hz sine.
CONFIG = "[server]\nip=%s\n[osc_time]\ntimediv=9\n[osc_channel_1]\nattenuation=2\n" % ADDRESS
LEVEL_MV = 500


def plot_pixels(plot):
    """The plot as the screen shows it: rows of (r, g, b)."""
    x, y, w, h = plot.extents
    shot = subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h, x, y), "-depth", "8", "ppm:-"],
                          check=True, stdout=subprocess.PIPE).stdout
    header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", shot)
    check(header is not None, "no screenshot")
    width, height = int(header.group(1)), int(header.group(2))
    check((width, height) == (w, h), "screenshot of %dx%d, not %dx%d" % (width, height, w, h))
    data = shot[header.end():]
    return [[tuple(data[(r * width + c) * 3:(r * width + c) * 3 + 3]) for c in range(width)] for r in range(height)]


def trace_hits(pixels):
    """Per pixel column, the rows of trace 1's colour (0xE04040). The dotted level line
    is three quarters of that colour and does not count."""
    return [[r for r in range(len(pixels)) if pixels[r][c][0] >= 200 and pixels[r][c][1] < 110
             and pixels[r][c][2] < 110] for c in range(len(pixels[0]))]


def trace_rows(pixels):
    """Per pixel column, the middle row of trace 1's colour, or None."""
    return [sum(hits) / len(hits) if hits else None for hits in trace_hits(pixels)]


def test(args):
    with Session(args, "osc_trace", CONFIG) as s:
        s.sim(ADDRESS, ["--module", "0:17", "--signal", "0:0:sine=2@200"])
        s.start()
        s.wait_log("Device: DI_VIDI_v3")

        # Slot 0, channel 0: a click on its cell opens the channel dialog.
        s.table_cell(0, 0).click()
        dialog = s.dialog("Oscilloscope")
        s.click("Oscilloscope", within=dialog)
        s.click("Apply", "push button", within=dialog)
        vdiv = s.control("Ch.1 V/div", "combo box")
        wait_for("Ch.1 to be attached", lambda: vdiv.sensitive)

        # A level trigger on Ch.1, rising through 500 mV.
        s.choose("Trigger source", "Ch.1")
        level = s.control("Trigger level", "spin button")
        wait_for("the level text to be active", lambda: level.sensitive)
        replace_text(level, str(LEVEL_MV), at=0.5)
        xdotool("key", "Return")
        wait_for("the level to be taken", lambda: level.text == str(LEVEL_MV))

        s.click("Start", "push button")
        s.control("Stop", "push button")
        time.sleep(1.5)
        plot = s.control("Oscilloscope", "chart")
        first = plot_pixels(plot)
        s.screenshot("first")
        time.sleep(1.0)
        second = plot_pixels(plot)
        s.screenshot("second")

        a, b = trace_rows(first), trace_rows(second)
        shown = [c for c in range(len(a)) if a[c] is not None]
        check(len(shown) > 0.9 * len(a), "the trace covers %d of %d columns" % (len(shown), len(a)))
        # A level trigger lands between samples, so each capture sits a fraction of a
        # sample apart; a slice's span near a column border then falls on either side of
        # it, by up to 1.5 rows where the sine is steepest. A trace that runs moves by tens.
        moved = [c for c in shown if b[c] is None or abs(a[c] - b[c]) > 2.0]
        check(not moved, "the trace moved between the screenshots in %d columns, from %s" % (len(moved), moved[:10]))

        # x = 0 is the middle column; the level, 0.5 V at 1 V/div, half a division up.
        h = len(first)
        middle = (len(a) - 1) // 2
        level_row = (h - 1) / 2 - (h - 1) / 10 * 0.5
        check(abs(a[middle] - level_row) <= 2.0, "at x = 0 the trace is at row %.1f, the level at %.1f"
              % (a[middle], level_row))
        check(a[middle - 6] > level_row > a[middle + 6], "not rising through the level at x = 0")

        amplitude = max(a[c] for c in shown) - min(a[c] for c in shown)
        s.choose("Ch.1 V/div", "0.5 V")
        time.sleep(1.0)
        finer = trace_rows(plot_pixels(plot))
        shown = [c for c in range(len(finer)) if finer[c] is not None]
        taller = max(finer[c] for c in shown) - min(finer[c] for c in shown)
        s.screenshot("finer")
        check(1.8 < taller / amplitude < 2.2, "at 0.5 V/div the trace spans %.0f rows, at 1 V/div %.0f"
              % (taller, amplitude))

        s.click("Stop", "push button")
        check(s.close_window() == 0, "exit status after closing the window")


if __name__ == "__main__":
    run(test)
