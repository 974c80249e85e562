"""The dotted trigger-level line follows its source trace: with a level trigger on
Ch.1 it stands at the level; hiding Ch.1 takes it away and showing Ch.1 brings it back,
with no trigger setting touched. It once stayed on the screen over a hidden trace, and
once gone stayed away until a trigger setting changed."""
from harness import Session, check, run, wait_for
from test_osc_trace import plot_pixels

ADDRESS = "127.0.13.31"
# Ch.1 on slot 0's channel 0 at 1 V/div, the trigger on Ch.1 at 2 V: two divisions up.
CONFIG = ("[server]\nip=%s\n[osc_channel_1]\nmodule=0\nchannel=0\nattenuation=2\n"
          "[osc_trigger]\nchannel=0\nlevel=2000\n" % ADDRESS)
# Three quarters of trace 1's colour 0xE04040, per byte.
LINE = (0xA8, 0x30, 0x30)


def line_rows(plot):
    """The rows that hold the line's colour in a good part of the plot's width."""
    pixels = plot_pixels(plot)
    width = len(pixels[0])
    return [r for r, row in enumerate(pixels)
            if sum(1 for p in row if all(abs(p[i] - LINE[i]) <= 8 for i in range(3))) > width / 8]


def test(args):
    with Session(args, "trigger_line", CONFIG) as s:
        s.sim(ADDRESS, ["--module", "0:17"])
        s.start()
        s.wait_log("Device: DI_VIDI_v3")
        plot = s.control("Oscilloscope", "chart")
        hide = s.control("Ch.1 Hide", "check box")
        h = len(plot_pixels(plot))
        level_row = (h - 1) / 2 - (h - 1) / 10 * 2

        def at_level():
            rows = line_rows(plot)
            return rows if rows and all(abs(r - level_row) <= 2 for r in rows) else None
        wait_for("the level line at 2 V", at_level)
        for state in ("hidden", "shown", "hidden", "shown"):
            hide.doActionNamed("click")
            if state == "hidden":
                wait_for("the line gone with the trace hidden", lambda: not line_rows(plot))
            else:
                wait_for("the line back with the trace shown", at_level)
            s.screenshot(state)
        check(s.close_window() == 0, "exit status after closing the window")


if __name__ == "__main__":
    run(test)
