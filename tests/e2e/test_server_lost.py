"""A server that dies while the rack runs: every action the user then tries says in the
log, in words, why it failed. No line is a bare error code ("Stop: failed (-1)"), and
once the window shows the rack stopped no message claims that it is still running
("Autobalance: Cannot autobalance while running")."""
import re
import time

from harness import Session, check, run, wait_for

ADDRESS = "127.0.9.13"


def test(args):
    with Session(args, "server_lost", "[server]\nip=%s\n" % ADDRESS) as s:
        sim = s.sim(ADDRESS)
        s.start()
        s.wait_log("Device: DI_VIDI_v3.0")
        s.click("Start", "push button")
        s.control("Stop", "push button")
        time.sleep(1.0)
        sim.stop()
        time.sleep(0.5)
        listing = s.log()

        s.click("Stop", "push button")
        s.control("Start", "push button")
        s.wait_log("\nStop: ")
        s.click("Start", "push button")
        wait_for("a stopped rack", lambda: s.control("Start", "push button"))
        s.wait_log("\nStart: ")
        s.click("tavo85 autobalance", "push button")
        s.wait_log("\nAutobalance: ")
        s.screenshot("actions")

        lines = s.log()[len(listing):].strip().splitlines()
        bare = [line for line in lines if re.search(r"failed \(-?\d+\)$", line)]
        running = [line for line in lines if "while running" in line]
        check(not bare and not running, "messages without a reason: %r; a stopped rack said to be running: %r"
              % (bare, running))
        check(s.close_window() == 0, "exit status after closing the window")


if __name__ == "__main__":
    run(test)
