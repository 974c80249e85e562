"""The spectrum's frequency axis can be read: its tick labels (one per decade) never run
into each other. With the default rack (500 kHz) and no trace attached the axis spans
0.1 Hz to 250 kHz, seven decades in the plot's width, where "1000", "1e+04" and "1e+05"
once ran together as "10001e+041e+05"."""
from harness import Session, check, run
from fft_ui import SpectrumPlot

ADDRESS = "127.0.9.14"
# Two label columns at least this far apart belong to different labels: wider than the
# space between two characters of one label.
LABEL_GAP = 4


def label_spans(plot):
    """The column spans of the labels under the frequency axis: text in the first band of
    rows below the axis, split where the text leaves a gap of LABEL_GAP or more."""
    pic = plot.pic

    def lit(c, r):
        return sum(pic.at(c, r)) > 40
    rows = [r for r in range(plot.bottom + 1, pic.h) if any(lit(c, r) for c in range(plot.left + 1, pic.w))]
    band = rows[:1]
    for r in rows[1:]:
        if r != band[-1] + 1:
            break
        band.append(r)
    spans = []
    for c in range(pic.w):
        if any(lit(c, r) for r in band):
            if spans and c - spans[-1][1] <= LABEL_GAP:
                spans[-1][1] = c
            else:
                spans.append([c, c])
    return spans


def test(args):
    with Session(args, "spectrum_axis", "[server]\nip=%s\n" % ADDRESS) as s:
        s.sim(ADDRESS)
        s.start()
        s.wait_log("Device: DI_VIDI_v3.0")
        plot = SpectrumPlot(s, 0.1, "axis")
        ticks = [plot.left] + plot.decades
        spans = label_spans(plot)
        check(len(spans) >= 2, "labels under the frequency axis at %r" % spans)
        crowded = [(a, b) for a, b in spans if sum(a <= t <= b for t in ticks) > 1]
        check(not crowded, "labels of %d decades (lines at %r) run together in the columns %r"
              % (len(ticks), ticks, crowded))
        check(s.close_window() == 0, "exit status after closing the window")


if __name__ == "__main__":
    run(test)
