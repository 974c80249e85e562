"""Recording as a user does it: the write toggle on a stopped rack starts it, the toggle
again ends it, and the file in the working directory is one the test reader accepts,
holding the saved channels only, with the values rack_sim was told to make."""
import glob
import os
import subprocess
import time

from harness import Session, check, run, wait_for

ADDRESS = "127.0.5.11"
SIGNALS = {0: 1.25, 1: -3.5, 2: 7.75}
# Channels 0 and 1 of slot 0 are saved (bits of "save"); channel 2 is not.
CONFIG = "[server]\nip=%s\n[module_0]\ntype=12\nsave=3\n" % ADDRESS


def dump(args, path):
    out = subprocess.run([args.tav_dump, path], capture_output=True, text=True)
    check(out.returncode == 0, "the reader refuses %s: %s" % (path, out.stdout + out.stderr))
    info = {"channels": {}}
    for line in out.stdout.splitlines():
        words = line.split()
        if words[0] == "mask":
            info["mask"] = int(words[1], 16)
        elif words[0] == "words":
            info["words"] = int(words[1])
        elif words[0] == "channel":
            info["channels"][(int(words[1]), int(words[2]))] = (int(words[4]), float(words[6]))
    return info


def only_recording(args, session):
    """What the reader makes of the one recording in the session's directory."""
    files = glob.glob(os.path.join(session.dir, "*.tav"))
    check(len(files) == 1, "recordings: %s" % files)
    return dump(args, files[0])


def samples_after_timed_recording(args, session, timeout):
    """Samples per (slot, channel) of a recording of a set duration, already begun: it
    ends by itself, then the rack is stopped."""
    wait_for("the recording to end by itself",
             lambda: session.control("Write data to file", "toggle button"), timeout=timeout)
    session.click("Stop", "push button")
    return {key: value[0] for key, value in only_recording(args, session)["channels"].items()}


def test(args):
    check(args.tav_dump, "--tav-dump is needed")
    sim_args = ["--module", "0:12"]
    for ch, dc in SIGNALS.items():
        sim_args += ["--signal", "0:%d:dc=%g" % (ch, dc)]
    with Session(args, "record", CONFIG) as s:
        s.sim(ADDRESS, sim_args)
        s.start()
        s.wait_log("Device: DI_VIDI_v3")
        s.click("Write data to file", "toggle button")
        s.control("Stop write", "toggle button")
        s.control("Stop", "push button")
        time.sleep(1.5)
        s.click("Stop write", "toggle button")
        s.control("Write data to file", "toggle button")
        s.click("Stop", "push button")
        info = only_recording(args, s)
        check(info["mask"] == 0x1, "slot mask %#x" % info["mask"])
        check(info["words"] > 1000, "%d words" % info["words"])
        check(set(info["channels"]) == {(0, 0), (0, 1)}, "channels in the file: %s" % sorted(info["channels"]))
        counts = [info["channels"][(0, ch)][0] for ch in (0, 1)]
        check(abs(counts[0] - counts[1]) <= 1, "words per channel %s" % counts)
        for ch in (0, 1):
            mean = info["channels"][(0, ch)][1]
            check(abs(mean - SIGNALS[ch]) < 0.01, "channel %d: mean %g, made %g" % (ch, mean, SIGNALS[ch]))
        check(s.close_window() == 0, "exit status after closing the window")


if __name__ == "__main__":
    run(test)
