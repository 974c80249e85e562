"""Start and Stop by their accessible names: the button's name follows the state, and
the controls that must not be used while the rack runs become inactive."""
from harness import Session, check, run, wait_for

ADDRESS = "127.0.3.10"


def test(args):
    with Session(args, "start_stop", "[server]\nip=%s\n" % ADDRESS) as s:
        s.sim(ADDRESS)
        s.start()
        s.wait_log("Device: DI_VIDI_v3")
        check(s.control("Change", "push button").sensitive, "Change inactive before Start")
        check(s.control("tavo85 autobalance", "push button").sensitive, "autobalance inactive before Start")
        s.click("Start", "push button")
        stop = s.control("Stop", "push button")
        wait_for("Change to become inactive", lambda: not s.control("Change", "push button").sensitive)
        check(not s.control("tavo85 autobalance", "push button").sensitive, "autobalance active while running")
        s.screenshot("running")
        stop.doActionNamed("click")
        s.control("Start", "push button")
        wait_for("Change to become active", lambda: s.control("Change", "push button").sensitive)
        check(s.control("tavo85 autobalance", "push button").sensitive, "autobalance inactive after Stop")
        check("Start: " not in s.log() and "Stop: " not in s.log(), "a failure was logged:\n" + s.log())
        check(s.close_window() == 0, "exit status after closing the window")


if __name__ == "__main__":
    run(test)
