"""A server that went away: Start says why in the log and the rack stays stopped; once
the server is back, Apply in the settings dialog connects again to the same address."""
import time

from harness import Session, check, run, wait_for

ADDRESS = "127.0.3.12"


def test(args):
    with Session(args, "reconnect", "[server]\nip=%s\n" % ADDRESS) as s:
        sim = s.sim(ADDRESS)
        s.start()
        s.wait_log("Device: DI_VIDI_v3")
        sim.stop()
        s.click("Start", "push button")
        s.wait_log("\nStart: ")
        wait_for("the button to offer Start again", lambda: s.control("Start", "push button"))
        check(s.control("Change", "push button").sensitive, "Change inactive after a failed start")

        sim.start()
        s.click("Change", "push button")
        dialog = s.dialog("Server IP")
        ip = s.control("Server IP", "text", within=dialog)
        check(ip.text == ADDRESS, "the dialog shows %r" % ip.text)
        s.click("Apply", "push button", within=dialog)
        wait_for("the restart", lambda: "Restarted" in s.stdout())
        # The new run's log starts afresh with the device listing.
        wait_for("a connected new run", lambda: s.log().startswith("Device: DI_VIDI_v3") and "Start: " not in s.log())
        s.click("Start", "push button")
        s.control("Stop", "push button")
        time.sleep(0.3)
        check("Start: " not in s.log(), "the start failed:\n" + s.log())
        s.click("Stop", "push button")
        s.control("Start", "push button")
        check(s.close_window() == 0, "exit status after closing the window")


if __name__ == "__main__":
    run(test)
