"""On a rack whose controller has no external sync input in its stream (hardware
version 2 and older), the write toggle records: the file-settings dialog offers the
Manual start only, as the oscilloscope offers no "Ext." trigger there, and a stored
external-sync start mode gives way to Manual. Such a mode kept every recording armed
for an edge that never came: a file without samples and no word why."""
import time

from harness import Session, check, run, wait_for
from test_record import only_recording

ADDRESS = "127.0.12.24"
CONFIG = "[server]\nip=%s\n[module_0]\ntype=12\nsave=1\n[file]\nmode=2\n" % ADDRESS


def test(args):
    check(args.tav_dump, "--tav-dump is needed")
    with Session(args, "write_start_old_rack", CONFIG) as s:
        s.sim(ADDRESS, ["--hw", "2", "--module", "0:12", "--ext-sync", "5"])
        s.start()
        s.wait_log("Device: DI_VIDI_v2.0")

        s.click("File settings", "push button")
        dialog = s.dialog("Write start")
        s.control("Write start", "combo box", within=dialog).click()
        time.sleep(0.5)
        items = sorted({n.name for n in s.app().findChildren(lambda x: x.roleName == "menu item" and x.showing)})
        s.screenshot("write_start")
        s.control("Manual", "menu item", within=s.app()).click()
        s.click("Cancel", "push button", within=dialog)
        check(items == ["Manual"], "the write-start list offers %s" % items)

        s.click("Write data to file", "toggle button")
        s.control("Stop write", "toggle button")
        time.sleep(1.0)
        s.click("Stop write", "toggle button")
        s.click("Stop", "push button")
        words = only_recording(args, s)["words"]
        check(words > 1000, "a second of writing left %d words" % words)
        check(s.close_window() == 0, "exit status after closing the window")


if __name__ == "__main__":
    run(test)
