"""A terminating signal ends the program also while one of its dialogs is open (the
channel settings, the settings or the file-settings dialog), as it does without one.
The program stayed running with the dialog on the screen until someone closed it."""
import signal
import time

from harness import Failure, Session, check, run, wait_for

ADDRESS = "127.0.12.19"
CONFIG = "[server]\nip=%s\n[module_0]\ntype=12\nsave=1\n" % ADDRESS


def open_channel_dialog(s):
    s.table_cell(0, 0).click()
    s.dialog("Range")


def open_settings(s):
    s.click("Change", "push button")
    s.dialog("Server IP")


def open_file_settings(s):
    s.click("File settings", "push button")
    s.dialog("Write start")


DIALOGS = [("channel settings", open_channel_dialog), ("settings", open_settings),
           ("file settings", open_file_settings)]


def test(args):
    for name, open_dialog in DIALOGS:
        with Session(args, "signal_dialog", CONFIG) as s:
            s.sim(ADDRESS, ["--module", "0:12"])
            s.start()
            s.wait_log("Device: DI_VIDI_v3")
            open_dialog(s)
            time.sleep(0.3)
            s.proc.send_signal(signal.SIGTERM)
            try:
                wait_for("the program to end", lambda: s.proc.poll() is not None, timeout=5)
            except Failure:
                raise Failure("SIGTERM with the %s dialog open: the program is still running" % name)
            check(s.proc.returncode == 0, "exit status %s with the %s dialog open" % (s.proc.returncode, name))


if __name__ == "__main__":
    run(test)
