"""A server that dies while the rack runs and records: within about two seconds one log
line says what was lost and how to connect again, the toolbar shows the rack stopped and
the recording is finished with its header, all before the user does anything. Every
action the user then tries says in words why it failed and what to do next; no line is a
bare error code ("Stop: failed (-1)"), and none claims that the stopped rack is still
running ("Autobalance: Cannot autobalance while running"). With the server back, Change
-> Apply connects again to the same address and the rack runs.

A stream that falls silent while its server still answers (rack_sim's stream ends after
a number of frames) is said the same way, and Start runs the rack again."""
import re
import time

from harness import Session, check, run, wait_for
from test_record import only_recording

ADDRESS = "127.0.9.13"
SILENT_ADDRESS = "127.0.13.10"
# Slot 0 of rack_sim's default rack holds a type 10 module; its channel 0 is saved.
CONFIG = "[server]\nip=%s\n[module_0]\ntype=10\nsave=1\n"
HINT = "Change -> Apply connects again"


def server_killed(args):
    with Session(args, "server_lost", CONFIG % ADDRESS) as s:
        sim = s.sim(ADDRESS)
        s.start()
        s.wait_log("Device: DI_VIDI_v3.0")
        s.click("Write data to file", "toggle button")
        s.control("Stop write", "toggle button")
        s.control("Stop", "push button")
        time.sleep(1.0)
        listing = s.log()
        sim.stop()
        killed = time.monotonic()
        line = "Server lost: the control connection closed. Acquisition stopped, recording ended. " + HINT
        s.wait_log(line, timeout=5)
        said = time.monotonic() - killed
        s.control("Start", "push button")
        s.control("Write data to file", "toggle button")
        s.screenshot("said")
        check(said < 2.5, "the loss was said %.1f s after the server went" % said)
        recording = only_recording(args, s)
        check(recording["mask"] == 1 and recording["words"] > 1000, "the recording's header and words: %s" % recording)

        s.click("Start", "push button")
        s.wait_log("\nStart: ")
        wait_for("a stopped rack", lambda: s.control("Start", "push button"))
        s.click("tavo85 autobalance", "push button")
        s.wait_log("\nAutobalance: ")
        s.screenshot("actions")
        lines = s.log()[len(listing):].strip().splitlines()
        check(lines.count(line) == 1, "the loss said once: %r" % lines)
        bare = [x for x in lines if re.search(r"failed \(-?\d+\)$", x)]
        running = [x for x in lines if "while running" in x]
        no_hint = [x for x in lines if "Change -> Apply connects again" not in x]
        check(not bare and not running and not no_hint,
              "messages without a reason: %r; a stopped rack said to be running: %r; without what to do: %r"
              % (bare, running, no_hint))

        sim.start()
        s.click("Change", "push button")
        dialog = s.dialog("Server IP")
        s.click("Apply", "push button", within=dialog)
        wait_for("the restart", lambda: "Restarted" in s.stdout())
        wait_for("a connected new run", lambda: s.log().startswith("Device: DI_VIDI_v3") and "Server lost" not in s.log())
        s.click("Start", "push button")
        s.control("Stop", "push button")
        time.sleep(0.5)
        check("Start: " not in s.log() and "Server lost" not in s.log(), "the new run:\n" + s.log())
        s.click("Stop", "push button")
        check(s.close_window() == 0, "exit status after closing the window")


def stream_silent(args):
    with Session(args, "server_lost_silent", "[server]\nip=%s\n" % SILENT_ADDRESS) as s:
        # The default rack sends 500,000 frames a second: a run's stream ends after 1 s.
        s.sim(SILENT_ADDRESS, ["--frames-per-run", "500000"])
        s.start()
        s.wait_log("Device: DI_VIDI_v3.0")
        s.click("Start", "push button")
        s.control("Stop", "push button")
        line = "Server lost: no samples in the stream for 1.5 s. Acquisition stopped. " + HINT
        s.wait_log(line, timeout=8)
        s.control("Start", "push button")
        s.screenshot("silent")
        # The server still answers: Start runs the rack again, and its stream comes.
        s.click("Start", "push button")
        s.control("Stop", "push button")
        time.sleep(0.5)
        check(s.log().count("Server lost") == 1 and "Start: " not in s.log(), "after Start again:\n" + s.log())
        s.wait_log(line + "\n" + line, timeout=8)
        check(s.close_window() == 0, "exit status after closing the window")


def test(args):
    check(args.tav_dump, "--tav-dump is needed")
    server_killed(args)
    stream_silent(args)


if __name__ == "__main__":
    run(test)
