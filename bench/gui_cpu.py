"""GUI-thread CPU of the running tavo_osc at the rack's highest rate (divisor 48, eight
16-channel modules: 8 M samples/s) with four traces on the oscilloscope and their four
spectra at 65536 points, drawing included. Prints the GUI thread's share of one core
beside the listener thread's and the whole process' in the same run.

Run it like an end-to-end test (own D-Bus session, virtual display):
  tests/e2e/run_e2e.sh /usr/bin/python3 bench/gui_cpu.py \
      --osc build/normal/app/tavo_osc --sim build/normal/tools/rack_sim/rack_sim [--seconds 20]
"""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import Failure, Session, wait_for  # noqa: E402

ADDRESS = "127.0.7.30"


def cpu_seconds(pid):
    """CPU seconds (user + system) per thread id of a process."""
    tick = os.sysconf("SC_CLK_TCK")
    result = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            result[int(tid)] = (int(fields[11]) + int(fields[12])) / tick
        except (OSError, IndexError):
            pass
    return result


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--osc", required=True)
    p.add_argument("--sim", required=True)
    p.add_argument("--seconds", type=float, default=20.0)
    p.add_argument("--artifacts", default=None)
    args = p.parse_args()

    config = "[server]\nip=%s\n[clock]\ndiv=48\n[fft]\npoints=7\n" % ADDRESS
    for t in range(4):
        config += "[osc_channel_%d]\nmodule=%d\nchannel=0\n" % (t + 1, t)
    sim_options = []
    for slot in range(8):
        sim_options += ["--module", "%d:17" % slot]
    for t in range(4):
        sim_options += ["--signal", "%d:0:sine=%g@%g,noise=0.01" % (t, 1.0 + t, 1000.0 * (t + 1))]

    with Session(args, "gui_cpu", config) as s:
        s.sim(ADDRESS, sim_options)
        s.start()
        s.wait_log("Device: DI_VIDI_v3")
        s.click("Start", "push button")
        s.control("Stop", "push button")
        spectra = True
        try:
            wait_for("the spectra", lambda: s.control("Ch.4 RMS", "text").text.startswith("RMS: "), timeout=20)
        except Failure:
            spectra = False
        time.sleep(3.0)  # settled: captures and spectra under way
        pid = s.proc.pid
        before, start = cpu_seconds(pid), time.monotonic()
        time.sleep(args.seconds)
        after, wall = cpu_seconds(pid), time.monotonic() - start
        s.screenshot("running")
        check_log = s.log()
        s.click("Stop", "push button")
        s.close_window()

    used = {tid: after[tid] - before.get(tid, 0.0) for tid in after}
    gui = used.get(pid, 0.0)
    others = sorted(((v, tid) for tid, v in used.items() if tid != pid), reverse=True)
    listener = others[0][0] if others else 0.0
    print("GUI thread:      %5.1f %% of one core" % (100.0 * gui / wall))
    print("busiest other:   %5.1f %% (the stream listener)" % (100.0 * listener / wall))
    print("whole process:   %5.1f %%" % (100.0 * sum(used.values()) / wall))
    print("over %.1f s; spectra %s" % (wall, "running" if spectra else "NOT running (no trace reached them)"))
    if "lost" in check_log.lower():
        print("log mentions losses:\n" + check_log)


if __name__ == "__main__":
    main()
