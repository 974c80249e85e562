"""Service mode and back: a configuration with a "raw:" address connects in service
mode; Change to the plain address restarts the program, and then Start reads the
sample ring as 32-bit entries: the program stays up and a recording armed by the write
toggle starts at the library's start marker ("Write started" with -d)."""
import time

from harness import Session, check, run, wait_for

ADDRESS = "127.0.3.11"
CONFIG = "[server]\nip=raw:%s\n[module_0]\ntype=10\nsave=1\n" % ADDRESS


def test(args):
    with Session(args, "raw_restart", CONFIG, options=["-d"]) as s:
        s.sim(ADDRESS)
        s.start()
        s.wait_log("Device: DI_VIDI_v3")
        s.click("Change", "push button")
        dialog = s.dialog("Server IP")
        ip = s.control("Server IP", "text", within=dialog)
        check(ip.text == "raw:" + ADDRESS, "the dialog shows %r" % ip.text)
        ip.text = ADDRESS
        s.click("Apply", "push button", within=dialog)
        wait_for("the restart", lambda: "Restarted" in s.stdout())
        wait_for("the new run", lambda: s.log().startswith("Device: DI_VIDI_v3"))
        s.click("Start", "push button")
        s.control("Stop", "push button")
        time.sleep(2.5)  # the old fault ended the program within 2 s of Start
        check(s.alive(), "tavo_osc ended after Start")
        s.click("Write data to file", "toggle button")
        s.wait_log("\nWrite started")
        s.click("Stop write", "toggle button")
        s.click("Stop", "push button")
        check(s.close_window() == 0, "exit status after closing the window")


if __name__ == "__main__":
    run(test)
