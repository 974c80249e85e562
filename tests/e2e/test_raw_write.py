"""In service mode (a "raw:" address) the ring holds the raw stream words, which no
recording takes: the write toggle is inactive there, also with channels marked for
saving. It was active, showed "Stop write" as if writing, and left a file without
samples and no word why."""
import time

from harness import Session, check, run

ADDRESS = "127.0.12.28"
CONFIG = "[server]\nip=raw:%s\n[module_0]\ntype=12\nsave=1\n" % ADDRESS


def test(args):
    with Session(args, "raw_write", CONFIG) as s:
        s.sim(ADDRESS, ["--module", "0:12"])
        s.start()
        s.wait_log("Device: DI_VIDI_v3")
        time.sleep(0.5)
        toggle = s.control("Write data to file", "toggle button")
        check(not toggle.sensitive, "the write toggle is active in service mode")
        s.click("Start", "push button")
        s.control("Stop", "push button")
        time.sleep(0.3)
        check(not s.control("Write data to file", "toggle button").sensitive,
              "the write toggle is active in service mode while running")
        s.click("Stop", "push button")
        check(s.close_window() == 0, "exit status after closing the window")


if __name__ == "__main__":
    run(test)
