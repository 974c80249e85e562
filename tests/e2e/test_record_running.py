"""A recording of a set duration started by the write toggle while the rack has been
running for longer than that duration, in the Manual start mode: it holds that duration
of every saved channel. The duration was counted from the start of acquisition, so such
a recording ended at its first sample, leaving a file without samples."""
import time

from harness import Session, check, run
from test_record import samples_after_timed_recording

ADDRESS = "127.0.12.15"
# Divisor 1000: 48 kHz frames, 3 kHz per channel of a 16-channel module.
CONFIG = ("[server]\nip=%s\n[clock]\ndiv=1000\n[module_0]\ntype=10\nsave=1\n[file]\ntime=1\nmode=1\n" % ADDRESS)


def test(args):
    check(args.tav_dump, "--tav-dump is needed")
    with Session(args, "record_running", CONFIG) as s:
        s.sim(ADDRESS)
        s.start()
        s.wait_log("Device: DI_VIDI_v3.0")
        s.click("Start", "push button")
        s.control("Stop", "push button")
        time.sleep(2.0)
        s.click("Write data to file", "toggle button")
        counts = samples_after_timed_recording(args, s, timeout=10)
        check(set(counts) == {(0, 0)} and abs(counts[(0, 0)] - 3000) <= 1,
              "samples per channel %s; a second of them is 3000 of channel 0 0" % counts)
        check(s.close_window() == 0, "exit status after closing the window")


if __name__ == "__main__":
    run(test)
