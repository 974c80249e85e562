"""The spectrum view keeps its plot and says what it shows:
- without a connection its axes, numbers and grid are drawn and the " X offset, Hz" list
  offers values (it was empty, the plot black);
- a slow trace (the clock divisor at its largest) whose axis ends below the stored X
  offset still gets axes and grid, the axis starting a decade below its end, while the
  list keeps the stored offset, which is saved again;
- the pointer over a curve's peak shows the bin's frequency to the hundredth of a hertz
  (a 12 kHz sine's peak bin, 11993.408203125 Hz, read as "11993.40 Hz")."""
import re
import time

from fft_ui import AXIS, Picture, SpectrumPlot, list_items, saved_config, shown_item
from harness import Session, check, run, wait_for, xdotool

ADDRESS = "127.0.13.50"
NOBODY = "127.0.13.51"
TRACE = (0xE0, 0x40, 0x40)


def axes_drawn(session, name):
    """Whether the spectrum plot shows its axes: a column of axis colour as high as the
    data area, and axis numbers under it. A plot that cannot draw is black."""
    node = session.control("Spectrum")
    (x, y), (w, h) = node.position, node.size
    pic = Picture(session.screenshot(name), x, y, w, h)
    left = max(range(pic.w), key=lambda c: sum(pic.at(c, r) == AXIS for r in range(pic.h)))
    rows = [r for r in range(pic.h) if pic.at(left, r) == AXIS]
    numbers = sum(1 for r in range(rows[-1] + 2, pic.h) for c in range(left, pic.w) if sum(pic.at(c, r)) > 100) \
        if rows else 0
    return len(rows) > h / 2 and numbers > 20


def without_connection(args):
    with Session(args, "spectrum_offset_none", "[server]\nip=%s\n" % NOBODY) as s:
        s.start()
        s.wait_log("Connect to server")
        offsets = list_items(s, "X offset")
        check(offsets, "the X offset list is empty")
        check(shown_item(s, "X offset") == offsets[0], "the list shows %r of %r" % (shown_item(s, "X offset"), offsets))
        check(axes_drawn(s, "none"), "the spectrum plot is black")
        check(s.close_window() == 0, "exit status after closing the window")


def slow_trace(args):
    # Slot 0's channel 0 on trace 1; every channel of the rack at 48 MHz / 16383.
    config = ("[server]\nip=%s\n[clock]\ndiv=16383\n[osc_channel_1]\nmodule=0\nchannel=0\n"
              "[fft]\nx_offset=5\n" % ADDRESS)
    with Session(args, "spectrum_offset_slow", config) as s:
        s.sim(ADDRESS)
        s.start()
        s.wait_log("Device: DI_VIDI_v3")
        stored = list_items(s, "X offset")[4]
        check(shown_item(s, "X offset") == stored, "the list shows %r, not %r" % (shown_item(s, "X offset"), stored))
        check(axes_drawn(s, "slow"), "the spectrum plot is black")
        check(s.close_window() == 0, "exit status after closing the window")
        check(saved_config(s).get("fft", "x_offset") == "5", "saved x_offset=%s" % saved_config(s).get("fft", "x_offset"))


def shown_tip(chart):
    """The tip the chart shows, as it tells assistive technology: the last line of its
    description while a tip shows."""
    lines = (chart.description or "").splitlines()
    return lines[-1] if len(lines) > 1 else None


def peak_tip(args):
    config = "[server]\nip=%s\n[osc_channel_1]\nmodule=0\nchannel=0\n" % ADDRESS
    with Session(args, "spectrum_offset_tip", config) as s:
        # 16 channels at 1 MHz: 62.5 kHz each; 2048-point blocks, bins 30.517578125 Hz apart.
        s.sim(ADDRESS, ["--module", "0:17", "--signal", "0:0:sine=5@12000"])
        s.start()
        s.wait_log("Device: DI_VIDI_v3")
        x_min = float(shown_item(s, "X offset"))
        s.click("Start", "push button")
        rms = s.control("Ch.1 RMS", "text")
        wait_for("an RMS value", lambda: rms.text.startswith("RMS: "), timeout=30)
        s.click("Stop", "push button")
        time.sleep(0.5)
        plot = SpectrumPlot(s, x_min, "tip")
        column = plot.peak_column(lambda p: p == TRACE)
        row = plot.top_row(column, lambda p: p == TRACE)
        chart = s.control("Spectrum", "chart")
        (x, y) = chart.position
        xdotool("mousemove", str(x + column - 20), str(y + row + 20))
        xdotool("mousemove", str(x + column), str(y + row))
        tip = wait_for("a tip over the peak", lambda: shown_tip(chart), timeout=10)
        s.screenshot("tip_shown")
        m = re.match(r"Ch\.1( sum)?, (\d+\.\d\d) Hz, ", tip)
        check(m is not None, "the tip reads %r" % tip)
        f = float(m.group(2))
        df = 62500.0 / 2048
        k = round(f / df)
        check(abs(f - round(k * df, 2)) < 1e-6, "the tip shows %.2f Hz, bin %d lies at %.6f Hz" % (f, k, k * df))
        check(abs(k * df - 12000) < df, "the peak bin %d (%.2f Hz) for a 12 kHz sine" % (k, k * df))
        xdotool("mousemove", "0", "0")
        wait_for("the tip gone from the description", lambda: shown_tip(chart) is None, timeout=5)
        check(s.close_window() == 0, "exit status after closing the window")


def test(args):
    without_connection(args)
    slow_trace(args)
    peak_tip(args)


if __name__ == "__main__":
    run(test)
