"""The running program at the rack's highest rate, measured from /proc.

rack_sim serves eight type-17 modules; the prepared configuration gives each one
channel at the smallest divisor (1 M samples/s per module, 8 M samples/s in all) and
puts channel 0 of slots 0 to 3 on traces 1 to 4, whose spectra are computed at
--fft-points (default 65536). The program is started, Start is clicked through the
accessibility tree, and then:

  --measure cpu   the GUI thread's CPU time over --seconds (default 30), drawing
                  included, as a share of one core; the whole process beside it; at
                  the preset time per division ("500 μS") or the Time/div item
                  --timediv (1 "500 mS" .. 18 "1 μs");
  --measure rss   the resident memory after --seconds (default 60) at the longest
                  time per division ("500 mS": captures of 20 s, 20 M samples each).

Run it under tests/e2e/run_e2e.sh (a D-Bus session and a virtual display), e.g.
  tests/e2e/run_e2e.sh /usr/bin/python3 bench/bench_gui_load.py \\
      --osc build/normal/app/tavo_osc --sim build/normal/tools/rack_sim/rack_sim --measure cpu
"""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from harness import Session, check, wait_for  # noqa: E402

ADDRESS = "127.0.6.20"


def config(timediv, traces, fft_points):
    item = max(1, fft_points.bit_length() - 10)  # 1024 is item 1 of the " FFT points" list
    lines = ["[server]", "ip=%s" % ADDRESS, "[clock]", "div=48", "[fft]", "points=%d" % item]
    for slot in range(8):
        lines += ["[module_%d]" % slot, "type=17", "n_channels=1"]
    for trace in range(traces):
        lines += ["[osc_channel_%d]" % (trace + 1), "module=%d" % trace, "channel=0", "attenuation=2"]
    if timediv:
        lines += ["[osc_time]", "timediv=%d" % timediv]
    return "\n".join(lines) + "\n"


def cpu_seconds(pid, tid):
    with open("/proc/%d/task/%d/stat" % (pid, tid)) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15 of the line; the split starts at field 3.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def process_cpu_seconds(pid):
    return sum(cpu_seconds(pid, int(t)) for t in os.listdir("/proc/%d/task" % pid))


def status_kib(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--osc", required=True)
    p.add_argument("--sim", required=True)
    p.add_argument("--measure", choices=("cpu", "rss"), required=True)
    p.add_argument("--seconds", type=float, default=None)
    p.add_argument("--timediv", type=int, default=0)
    p.add_argument("--traces", type=int, default=4, help="traces attached (0 for a baseline)")
    p.add_argument("--fft-points", type=int, default=65536, help="FFT length of the spectra")
    p.add_argument("--artifacts", default=None)
    args = p.parse_args()
    seconds = args.seconds or (30.0 if args.measure == "cpu" else 60.0)
    signals = []
    for slot in range(8):
        signals += ["--module", "%d:17" % slot,
                    "--signal", "%d:0:sine=%g@%d,noise=0.01" % (slot, 1.0 + slot, 50 * (slot + 1))]
    with Session(args, "osc_load_" + args.measure, config(1 if args.measure == "rss" else args.timediv, args.traces, args.fft_points)) as s:
        s.sim(ADDRESS, signals)
        s.start()
        s.wait_log("Device: DI_VIDI_v3")
        for trace in range(1, args.traces + 1):
            wait_for("trace %d attached" % trace,
                     lambda: s.control("Ch.%d V/div" % trace, "combo box").sensitive)
        s.click("Start", "push button")
        s.control("Stop", "push button")
        if args.traces:
            wait_for("the spectra", lambda: s.control("Ch.1 RMS", "text").text.startswith("RMS: "), timeout=30)
        time.sleep(2.0)  # the stream, the captures and the spectra under way
        pid = s.proc.pid
        check(s.alive(), "tavo_osc ended")
        if args.measure == "cpu":
            gui0, all0, t0 = cpu_seconds(pid, pid), process_cpu_seconds(pid), time.monotonic()
            time.sleep(seconds)
            gui1, all1, t1 = cpu_seconds(pid, pid), process_cpu_seconds(pid), time.monotonic()
            wall = t1 - t0
            print("%d traces and spectra at %d points, GUI thread: %.1f %% of one core over %.0f s (whole process %.1f %%)"
                  % (args.traces, args.fft_points, 100 * (gui1 - gui0) / wall, wall, 100 * (all1 - all0) / wall))
        else:
            time.sleep(seconds)
            print("%d traces, resident after %.0f s at 500 mS/div: %.0f MiB (peak %.0f MiB, capture rings 512 MiB mapped)"
                  % (args.traces, seconds + 2, status_kib(pid, "VmRSS") / 1024.0, status_kib(pid, "VmHWM") / 1024.0))
        s.screenshot("running")
        check("Start: " not in s.log(), "a failure was logged:\n" + s.log())
        s.click("Stop", "push button")
        check(s.close_window() == 0, "exit status after closing the window")


if __name__ == "__main__":
    main()
