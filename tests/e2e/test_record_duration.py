"""A recording of a set duration holds that duration of every saved channel, to the
sample, at any rate: 2 s at divisor 1000 (48 kHz frames) are 6000 samples of a channel
of a 16-channel module (3 kHz) and 12000 of one of an 8-channel module (6 kHz), not one
more because the channel clocks gather rounding errors of a period that is no binary
fraction."""

from harness import Session, check, run
from test_record import samples_after_timed_recording

ADDRESS = "127.0.9.15"
CONFIG = ("[server]\nip=%s\n[clock]\ndiv=1000\n[module_0]\ntype=10\nsave=1\n[module_4]\ntype=12\nsave=2\n"
          "[file]\ntime=2\nmode=1\n" % ADDRESS)
EXPECTED = {(0, 0): 6000, (4, 1): 12000}


def test(args):
    check(args.tav_dump, "--tav-dump is needed")
    with Session(args, "record_duration", CONFIG) as s:
        s.sim(ADDRESS)
        s.start()
        s.wait_log("Device: DI_VIDI_v3.0")
        # The toggle on a stopped rack starts it: the duration counts from that start.
        s.click("Write data to file", "toggle button")
        s.control("Stop write", "toggle button")
        counts = samples_after_timed_recording(args, s, timeout=20)
        check(counts == EXPECTED, "samples per channel %s, 2 s of them are %s" % (counts, EXPECTED))
        check(s.close_window() == 0, "exit status after closing the window")


if __name__ == "__main__":
    run(test)
