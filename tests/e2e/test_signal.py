"""A terminating signal ends the program as the window's close box does: Ctrl-C (SIGINT)
or kill (SIGTERM) during a recording leaves a file whose header is written and that the
test reader accepts, and the settings are saved."""
import glob
import os
import signal
import subprocess
import time

from harness import Session, check, run, wait_for

ADDRESS = "127.0.5.13"
CONFIG = "[server]\nip=%s\n[module_0]\ntype=12\nsave=1\n[table]\nmode=1\n" % ADDRESS


def test(args):
    check(args.tav_dump, "--tav-dump is needed")
    for sig in (signal.SIGINT, signal.SIGTERM):
        with Session(args, "signal_%d" % sig, CONFIG) as s:
            s.sim(ADDRESS, ["--module", "0:12", "--signal", "0:0:dc=2.5"])
            s.start()
            s.wait_log("Device: DI_VIDI_v3")
            s.choose("Table values", "max")  # a setting that must reach the file
            s.click("Write data to file", "toggle button")
            s.control("Stop write", "toggle button")
            time.sleep(1.0)
            s.proc.send_signal(sig)
            wait_for("the program to end", lambda: s.proc.poll() is not None, timeout=10)
            status = s.proc.returncode
            check(status == 0, "exit status %s after signal %d" % (status, sig))
            files = glob.glob(os.path.join(s.dir, "*.tav"))
            check(len(files) == 1, "recordings: %s" % files)
            out = subprocess.run([args.tav_dump, files[0]], capture_output=True, text=True)
            check(out.returncode == 0, "the reader refuses the file: %s" % (out.stdout + out.stderr))
            fields = dict(line.split(None, 1) for line in out.stdout.splitlines() if " " in line)
            check(int(fields.get("end_ms", "0")) > 0, "no end time in the header:\n" + out.stdout)
            check(int(fields.get("words", "0")) > 1000, "words in the file:\n" + out.stdout)
            with open(os.path.join(s.dir, "tavo_osc.cfg")) as f:
                saved = f.read()
            check("mode=2" in saved and "[placement]" in saved, "settings not saved:\n" + saved)


if __name__ == "__main__":
    run(test)
