"""The file-settings dialog shows what recordings will use, and a recording lasts as long
as it says. A hand-edited negative duration ("time=-5") made every recording end at its
first sample, leaving a file without samples and no word why; the dialog showed "-5".
A negative duration typed into the dialog did the same. After Cancel, the dialog opened
again showed the text typed before it, not the duration in force."""
import glob
import os
import time

from harness import Session, check, replace_text, run, wait_for
from test_record import dump

ADDRESS = "127.0.12.10"
CONFIG = "[server]\nip=%s\n[module_0]\ntype=12\nsave=1\n[file]\ntime=-5\nmode=1\n" % ADDRESS


def type_into(node, text):
    replace_text(node, text)
    wait_for("the text %r" % text, lambda: node.text == text)


def open_dialog(s):
    s.click("File settings", "push button")
    dialog = s.dialog("Write start")
    return dialog, s.control("Write duration in seconds", "spin button", within=dialog)


def record_a_second(s):
    """Writes for a second; the words per channel in the file that appeared."""
    before = set(glob.glob(os.path.join(s.dir, "*.tav")))
    s.click("Write data to file", "toggle button")
    time.sleep(1.0)
    names = [n.name for n in s.main_window().findChildren(lambda x: x.roleName == "toggle button")]
    writing = "Stop write" in names
    if writing:
        s.click("Stop write", "toggle button")
    s.control("Write data to file", "toggle button")
    s.click("Stop", "push button")
    s.control("Start", "push button")
    files = sorted(set(glob.glob(os.path.join(s.dir, "*.tav"))) - before)
    check(len(files) == 1, "new recordings: %s" % files)
    return writing, dump(s.args, files[0])["words"]


def test(args):
    check(args.tav_dump, "--tav-dump is needed")
    with Session(args, "file_settings", CONFIG) as s:
        s.sim(ADDRESS, ["--module", "0:12"])
        s.start()
        s.wait_log("Device: DI_VIDI_v3")

        dialog, duration = open_dialog(s)
        shown = duration.text
        s.click("Cancel", "push button", within=dialog)
        writing, words = record_a_second(s)
        check(writing and words > 1000,
              "stored duration -5, shown as %r: the recording %s after a second with %d words"
              % (shown, "ran" if writing else "had ended", words))
        check(float(shown) >= 0, "the dialog shows the duration %r" % shown)

        dialog, duration = open_dialog(s)
        type_into(duration, "-3")
        s.click("Apply", "push button", within=dialog)
        writing, words = record_a_second(s)
        check(writing and words > 1000, "typed duration -3: the recording %s after a second with %d words"
              % ("ran" if writing else "had ended", words))
        dialog, duration = open_dialog(s)
        check(float(duration.text) >= 0, "after -3 was applied the dialog shows %r" % duration.text)

        type_into(duration, "0.2")
        s.click("Cancel", "push button", within=dialog)
        dialog, duration = open_dialog(s)
        cancelled = duration.text
        s.click("Cancel", "push button", within=dialog)
        writing, words = record_a_second(s)
        check(writing, "0.2 s was cancelled, yet the recording ended within a second")
        check(cancelled != "0.2", "after Cancel the dialog shows the cancelled %r" % cancelled)
        check(s.close_window() == 0, "exit status after closing the window")


if __name__ == "__main__":
    run(test)
