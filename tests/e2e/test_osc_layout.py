"""A wider main window gives the oscilloscope a wider plot: its control column keeps its
own width beside the plot (it does not expand), so the plot takes all the width the
window gains instead of sharing it with an empty strip between plot and controls."""
import time

from harness import Session, check, resize_main_window, run, wait_for

ADDRESS = "127.0.9.11"
WIDER = 200


def test(args):
    with Session(args, "osc_layout", "[server]\nip=%s\n" % ADDRESS) as s:
        s.sim(ADDRESS)
        s.start()
        s.wait_log("Device: DI_VIDI_v3.0")
        plot = s.control("Oscilloscope", "chart")
        _, _, win_w, win_h = s.main_window().extents
        _, _, before, _ = plot.extents
        resize_main_window(win_w + WIDER, win_h)
        wait_for("the window to grow", lambda: s.main_window().extents[2] >= win_w + WIDER)
        time.sleep(0.5)
        _, _, after, _ = plot.extents
        s.screenshot("wider")
        check(after - before >= WIDER - 10, "the window grew by %d pixels, the oscilloscope plot by %d"
              % (WIDER, after - before))
        check(s.close_window() == 0, "exit status after closing the window")


if __name__ == "__main__":
    run(test)
