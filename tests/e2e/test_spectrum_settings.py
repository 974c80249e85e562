"""The spectrum's settings as a user changes them: the FFT length and the frequency
axis' lower end picked from their lists are in the configuration file after the window
is closed, and the next start shows them again."""
from harness import Session, check, run
from fft_ui import choose, list_items, saved_config, shown_item

ADDRESS = "127.0.7.10"


def test(args):
    config = "[server]\nip=%s\n[fft]\npoints=9\nx_offset=0\n" % ADDRESS
    with Session(args, "spectrum_settings", config) as s:
        s.sim(ADDRESS)
        s.start()
        s.wait_log("Device: DI_VIDI_v3")
        points = list_items(s, "FFT points")
        check(points == ["1K", "2K", "4K", "8K", "16K", "32K", "64K"], "FFT points offers %r" % points)
        # A stored item beyond the list is brought to its last item; 0 is the default.
        check(shown_item(s, "FFT points") == "64K", "a stored 9 shows %r" % shown_item(s, "FFT points"))
        offsets = list_items(s, "X offset")
        check(shown_item(s, "X offset") == offsets[0], "a stored 0 shows %r" % shown_item(s, "X offset"))
        choose(s, "FFT points", "8K")
        choose(s, "X offset", offsets[2])
        s.screenshot("chosen")
        check(s.close_window() == 0, "exit status after closing the window")
        saved = saved_config(s)
        check(saved.get("fft", "points") == "4", "saved points=%s" % saved.get("fft", "points"))
        check(saved.get("fft", "x_offset") == "3", "saved x_offset=%s" % saved.get("fft", "x_offset"))

        s.start()
        s.wait_log("Device: DI_VIDI_v3")
        check(shown_item(s, "FFT points") == "8K", "after a restart: %r" % shown_item(s, "FFT points"))
        check(shown_item(s, "X offset") == offsets[2], "after a restart: %r" % shown_item(s, "X offset"))
        check(s.close_window() == 0, "exit status after closing the window again")


if __name__ == "__main__":
    run(test)
