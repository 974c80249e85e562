"""A signal far faster than the time base: a 2 V, 200 Hz sine at 500 ms/div (1 V/div)
is drawn as its envelope, the plot filled from -2 V to +2 V across the screen. Each
drawn point was once the first sample of its 1/2000 of the window, 10 ms apart, so
that every point fell on the same phase of the sine and the picture was a flat line."""
import time

from fft_ui import shown_item
from harness import Session, check, run, wait_for
from test_osc_trace import plot_pixels, trace_hits

ADDRESS = "127.0.13.30"
# Trace 1 on slot 0's channel 0 at 1 V/div; the first Time/div item, "500 mS".
CONFIG = ("[server]\nip=%s\n[osc_time]\ntimediv=1\n"
          "[osc_channel_1]\nmodule=0\nchannel=0\nattenuation=2\n" % ADDRESS)


def trace_spans(pixels):
    """Per pixel column, the top and bottom rows of trace 1's colour, or None."""
    return [(min(hits), max(hits)) if hits else None for hits in trace_hits(pixels)]


def test(args):
    with Session(args, "osc_envelope", CONFIG) as s:
        s.sim(ADDRESS, ["--module", "0:17", "--signal", "0:0:sine=2@200"])
        s.start()
        s.wait_log("Device: DI_VIDI_v3")
        check(shown_item(s, "Time/div") == "500 mS", "Time/div shows %r" % shown_item(s, "Time/div"))
        plot = s.control("Oscilloscope", "chart")
        s.click("Start", "push button")
        s.control("Stop", "push button")
        # A capture takes the whole 20 s window before it is drawn.
        time.sleep(19)
        def drawn():
            sp = trace_spans(plot_pixels(plot))
            return sp if sum(x is not None for x in sp) > 0.9 * len(sp) else None
        spans = wait_for("the first capture drawn", drawn, timeout=20, interval=0.5)
        s.screenshot("envelope")
        h = len(plot_pixels(plot))
        # +-2 V at 1 V/div: two of the five divisions above and below the middle.
        top, bottom = (h - 1) / 2 - (h - 1) / 10 * 2, (h - 1) / 2 + (h - 1) / 10 * 2
        shown = [sp for sp in spans if sp is not None]
        # The plot has more pixel columns than the 500 slices it shows: a column between
        # two slices' spans holds only the line from one to the next. Every three
        # neighbouring columns together span the envelope.
        short = []
        for c in range(len(spans) - 2):
            near = [sp for sp in spans[c:c + 3] if sp is not None]
            if near and not (min(sp[0] for sp in near) <= top + 3 and max(sp[1] for sp in near) >= bottom - 3):
                short.append((c, near))
        check(len(short) < 0.05 * len(spans), "%d of %d column triples do not span -2 V to +2 V (rows %.0f to %.0f); "
              "e.g. %r" % (len(short), len(spans), top, bottom, short[:4]))
        beyond = [sp for sp in shown if sp[0] < top - 3 or sp[1] > bottom + 3]
        check(not beyond, "the trace reaches beyond +-2 V in %d columns: %r" % (len(beyond), beyond[:8]))
        s.click("Stop", "push button")
        check(s.close_window() == 0, "exit status after closing the window")


if __name__ == "__main__":
    run(test)
