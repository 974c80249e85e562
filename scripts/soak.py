"""The soak that scripts/soak runs under a virtual display: see there."""
import glob
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
sys.argv, extra = sys.argv[:1], sys.argv[1:]
options = {}
rest = []
while extra:
    key = extra.pop(0)
    if key in ("--minutes", "--seed"):
        options[key] = extra.pop(0)
    else:
        rest.append(key)
sys.argv += rest

from harness import Session, arguments, check, wait_for  # noqa: E402

ADDRESS = "127.0.5.41"
MODULES = "".join("[module_%d]\ntype=17\nsave=65535\n" % s for s in range(8))
TRACES = "".join("[osc_channel_%d]\nmodule=%d\nchannel=%d\n" % (t + 1, 2 * t, t) for t in range(4))
CONFIG = ("[server]\nip=%s\n[clock]\ndiv=48\n%s%s[fft]\npoints=7\n[file]\nmode=1\ntime=0\n"
          % (ADDRESS, MODULES, TRACES))


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def main():
    args = arguments()
    minutes = float(options.get("--minutes", 10))
    seed = options.get("--seed", "1")
    with Session(args, "soak", CONFIG) as s:
        packets = os.path.join(s.dir, "packets.bin")
        rack = sum((["--module", "%d:17" % slot] for slot in range(8)), [])
        sim = s.sim(ADDRESS, rack + ["--drop", "0.002", "--reorder", "0.002", "--seed", seed, "--record-packets", packets])
        s.start()
        s.wait_log("Device: DI_VIDI_v3")
        s.click("Write data to file", "toggle button")
        s.control("Stop write", "toggle button")
        wait_for("the recording", lambda: glob.glob(os.path.join(s.dir, "*.tav")), timeout=10)
        recording = s.recording()
        checker = subprocess.Popen([args.tav_check, "--follow", "--free", recording, packets],
                                   stdout=subprocess.PIPE, text=True)
        began = time.monotonic()
        memory = []  # (seconds, KiB)
        while time.monotonic() - began < minutes * 60:
            time.sleep(10)
            check(s.alive(), "tavo_osc ended")
            if checker.poll() is not None:
                check(False, "the checker ended early: %s" % checker.stdout.read())
            memory.append((time.monotonic() - began, rss_kib(s.proc.pid)))
            print("%6.0f s  RSS %d KiB" % memory[-1], flush=True)
        log = s.log()
        s.click("Stop", "push button")  # ends the recording and the stream
        s.control("Write data to file", "toggle button")
        out, _ = checker.communicate(timeout=120)
        check(s.close_window() == 0, "exit status after closing the window")
        sim.stop()
        sim.output.seek(0)
        counters = sim.output.read()
    figures = dict(line.split(None, 1) for line in out.splitlines())
    print(out.strip())
    print("rack_sim:", "\n".join(line for line in counters.splitlines() if "faults" in line or "sent" in line))
    after_warmup = [kib for t, kib in memory if t >= 60] or [kib for _, kib in memory]
    print("memory: RSS %d KiB after 1 min, %d KiB at the end, %d KiB at most"
          % (after_warmup[0], memory[-1][1], max(after_warmup)))
    notes = [line for line in log.splitlines() if "Write file" in line or "overrun" in line or "Stream break" in line]
    print("log lines about the recording: %s" % (notes or "none"))
    ok = (checker.returncode == 0 and int(figures.get("mismatch", 1)) == 0
          and int(figures.get("zero_for_losses", 1)) == 0 and not notes)
    print("soak %s" % ("passed" if ok else "FAILED"))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
