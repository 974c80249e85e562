"""A sine from rack_sim on trace 1, as a user sees it in the spectrum view: the curve
peaks at the sine's frequency, read from a screenshot against the plot's own frequency
grid; the RMS text shows the sine's RMS; "Clear sum" empties the filled sum curve, which
comes back with the next blocks."""
import time

from harness import Session, check, run, wait_for
from fft_ui import SpectrumPlot, shown_item

ADDRESS = "127.0.7.11"
SINE_HZ = 2000.0
SINE_V = 5.0
TRACE = (0xE0, 0x40, 0x40)


def is_line(p):
    return p == TRACE


def is_fill(p):
    # The sum's fill: the trace colour blended faintly over the plot, grid lines included.
    return p[0] > p[1] + 20 and p[0] > p[2] + 20 and p != TRACE


def fill_reaches_middle(session, x_min, column, name):
    """Whether the sum's fill rises above the plot's middle (-70 dB) at the peak; a sum
    at many points to a pixel may fill only one column, so the columns beside count."""
    plot = SpectrumPlot(session, x_min, name)
    middle = (plot.top + plot.bottom) // 2
    return min(plot.top_row(c, is_fill) for c in (column - 1, column, column + 1)) < middle


def test(args):
    # Slot 0 channel 0 on trace 1; the longest blocks make a pass last seconds, so that
    # the emptied sum stays long enough to be seen.
    config = ("[server]\nip=%s\n[osc_channel_1]\nmodule=0\nchannel=0\n[fft]\npoints=7\n" % ADDRESS)
    with Session(args, "spectrum_peak", config) as s:
        s.sim(ADDRESS, ["--signal", "0:0:sine=%g@%g" % (SINE_V, SINE_HZ)])
        s.start()
        s.wait_log("Device: DI_VIDI_v3")
        x_min = float(shown_item(s, "X offset"))
        s.click("Start", "push button")
        rms = s.control("Ch.1 RMS", "text")
        wait_for("an RMS value", lambda: rms.text.startswith("RMS: "), timeout=30)
        value = float(rms.text[5:])
        check(abs(value - SINE_V / 2 ** 0.5) < 0.05, "RMS %g of a %g V sine" % (value, SINE_V))

        s.click("Ch.1 Hide sum", "check box")
        time.sleep(0.5)
        plot = SpectrumPlot(s, x_min, "line")
        column = plot.peak_column(is_line)
        found = plot.frequency(column)
        check(abs(found / SINE_HZ - 1.0) < 0.05, "peak at %.1f Hz (column %d), the sine is at %g Hz" %
              (found, column, SINE_HZ))
        check(plot.top_row(column, is_line) - plot.top < (plot.bottom - plot.top) / 10,
              "a full-scale sine peaks near the top")

        # The sum alone: filled up to the peak; cleared, it drops to the bottom, then
        # comes back.
        s.click("Ch.1 Hide sum", "check box")
        s.click("Ch.1 Hide spectrum", "check box")
        wait_for("the filled sum", lambda: fill_reaches_middle(s, x_min, column, "sum"), timeout=15)
        s.click("Ch.1 Clear sum", "push button")
        wait_for("the sum cleared", lambda: not fill_reaches_middle(s, x_min, column, "cleared"), timeout=5)
        wait_for("the sum again", lambda: fill_reaches_middle(s, x_min, column, "again"), timeout=20)
        s.click("Stop", "push button")
        check(s.close_window() == 0, "exit status after closing the window")


if __name__ == "__main__":
    run(test)
