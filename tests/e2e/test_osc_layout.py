"""A larger main window gives both plots a share. The oscilloscope's control column keeps
its own width beside the plot, so the plot takes all the width the window gains; the
spectrum plot shares the width with the log beside it; and the table, the row of log
and spectrum, and the oscilloscope share the height. The oscilloscope plot used to keep
its height and the spectrum plot its width whatever the window's size (at 1600x1000
the oscilloscope's grid squares were 2.2 times as wide as high)."""
import time

from harness import Session, check, resize_main_window, run, wait_for

ADDRESS = "127.0.9.11"
WIDER, TALLER = 200, 150

# plot, the least it gains of the window's extra width and height
GAINS = [
    ("Oscilloscope", WIDER - 10, TALLER // 4),
    ("Spectrum", WIDER // 4, TALLER // 4),
]


def test(args):
    with Session(args, "osc_layout", "[server]\nip=%s\n" % ADDRESS) as s:
        s.sim(ADDRESS)
        s.start()
        s.wait_log("Device: DI_VIDI_v3.0")
        plots = {name: s.control(name, "chart") for name, _, _ in GAINS}
        _, _, win_w, win_h = s.main_window().extents
        before = {name: plot.extents[2:] for name, plot in plots.items()}
        resize_main_window(win_w + WIDER, win_h + TALLER)
        wait_for("the window to grow", lambda: s.main_window().extents[2] >= win_w + WIDER
                 and s.main_window().extents[3] >= win_h + TALLER)
        time.sleep(0.5)
        s.screenshot("larger")
        short = []
        for name, width, height in GAINS:
            w, h = plots[name].extents[2:]
            gained = (w - before[name][0], h - before[name][1])
            if gained[0] < width or gained[1] < height:
                short.append("%s gained %dx%d, not %dx%d" % (name, gained[0], gained[1], width, height))
        check(not short, "the window grew by %dx%d: %s" % (WIDER, TALLER, "; ".join(short)))
        check(s.close_window() == 0, "exit status after closing the window")


if __name__ == "__main__":
    run(test)
