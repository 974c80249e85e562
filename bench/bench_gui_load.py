"""The running program at the rack's highest rate, measured from /proc.

rack_sim serves eight type-17 modules; the prepared configuration gives each one
channel at the smallest divisor (1 M samples/s per module, 8 M samples/s in all) and
puts channel 0 of slots 0 to 3 on traces 1 to 4, whose spectra are computed at
--fft-points (default 65536). The program is started, Start is clicked, and then:

  --measure cpu     the GUI thread's CPU time over --seconds (default 30), drawing
                    included, as a share of one core; the whole process beside it; at
                    the preset time per division ("500 μS") or the Time/div item
                    --timediv (1 "500 mS" .. 18 "1 μs");
  --measure rss     the resident memory after --seconds (default 60) at the longest
                    time per division ("500 mS": captures of 20 s, 20 M samples each);
  --measure memory  the resident memory every --interval seconds (default 10) over
                    --seconds (default 1800) at the load of "cpu", with a recording of
                    every channel running throughout, and the slope of a straight line
                    fitted to the samples (least squares) over the whole run and after
                    its first minute. The recording's file is cut back to nothing at
                    every sample (the program writes on into a sparse file): 32 MB/s
                    for half an hour would fill the disk.

With --a11y off the program runs without the accessibility bridge (no client can
reach it): a first, short run with it finds where the Start button is on the screen,
and the measured run is started by a pointer click there.

Run it under tests/e2e/run_e2e.sh (a D-Bus session and a virtual display), e.g.
  tests/e2e/run_e2e.sh /usr/bin/python3 bench/bench_gui_load.py \\
      --osc build/normal/app/tavo_osc --sim build/normal/tools/rack_sim/rack_sim --measure cpu
"""
import argparse
import glob
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from harness import Session, check, main_x_windows, wait_for, xdotool  # noqa: E402

ADDRESS = "127.0.6.20"


def config(timediv, traces, fft_points, save=False):
    item = max(1, fft_points.bit_length() - 10)  # 1024 is item 1 of the " FFT points" list
    lines = ["[server]", "ip=%s" % ADDRESS, "[clock]", "div=48", "[fft]", "points=%d" % item]
    for slot in range(8):
        lines += ["[module_%d]" % slot, "type=17", "n_channels=1"] + (["save=1"] if save else [])
    for trace in range(traces):
        lines += ["[osc_channel_%d]" % (trace + 1), "module=%d" % trace, "channel=0", "attenuation=2"]
    if timediv:
        lines += ["[osc_time]", "timediv=%d" % timediv]
    if save:
        lines += ["[file]", "time=0", "mode=1"]  # no duration limit, started by hand
    return "\n".join(lines) + "\n"


def sim_signals():
    signals = []
    for slot in range(8):
        signals += ["--module", "%d:17" % slot,
                    "--signal", "%d:0:sine=%g@%d,noise=0.01" % (slot, 1.0 + slot, 50 * (slot + 1))]
    return signals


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


def fitted_slope(points):
    """Least-squares slope of (t, v) points, in units of v per unit of t."""
    n = len(points)
    if n < 2:
        return 0.0
    mt = sum(t for t, _ in points) / n
    mv = sum(v for _, v in points) / n
    den = sum((t - mt) ** 2 for t, _ in points)
    return sum((t - mt) * (v - mv) for t, v in points) / den if den else 0.0


def start_button_centre(args, cfg):
    """Where the Start button's centre is on the screen, from a short run with the
    accessibility bridge: the window comes up at the same place every time."""
    with Session(args, "osc_load_locate", cfg) as s:
        s.sim(ADDRESS, sim_signals())
        s.start()
        s.wait_log("Device: DI_VIDI_v3")
        x, y, w, h = s.control("Start", "push button").extents
        check(s.close_window() == 0, "exit status after closing the window")
    return x + w // 2, y + h // 2


def started_without_bridge(s, centre):
    """Starts the program without the accessibility bridge and clicks Start with the
    pointer; the stream's work shows in the process's CPU time."""
    saved = {k: os.environ.get(k) for k in ("GTK_MODULES", "NO_AT_BRIDGE")}
    os.environ.pop("GTK_MODULES", None)
    os.environ["NO_AT_BRIDGE"] = "1"
    try:
        s.start()
    finally:
        for k, v in saved.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v
    from Xlib import display

    def mapped():
        d = display.Display()
        try:
            return any(w.get_attributes().map_state == 2 for w in main_x_windows(d))  # IsViewable
        finally:
            d.close()
    wait_for("the main window", mapped)
    time.sleep(3.0)  # connected, traces attached
    pid = s.proc.pid
    for _ in range(3):
        xdotool("mousemove", str(centre[0]), str(centre[1]), "click", "1")
        # Move the pointer off the window's controls, so that no tooltip comes up.
        xdotool("mousemove", "1", "1")
        c0, t0 = process_cpu_seconds(pid), time.monotonic()
        time.sleep(2.0)
        if (process_cpu_seconds(pid) - c0) / (time.monotonic() - t0) > 0.05:
            return
    check(False, "the program did not start streaming after clicks on Start")


def recordings(s):
    return glob.glob(os.path.join(s.dir, "*.tav"))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--osc", required=True)
    p.add_argument("--sim", required=True)
    p.add_argument("--measure", choices=("cpu", "rss", "memory"), required=True)
    p.add_argument("--seconds", type=float, default=None)
    p.add_argument("--interval", type=float, default=10.0, help="seconds between memory samples")
    p.add_argument("--timediv", type=int, default=0)
    p.add_argument("--traces", type=int, default=4, help="traces attached (0 for a baseline)")
    p.add_argument("--fft-points", type=int, default=65536, help="FFT length of the spectra")
    p.add_argument("--a11y", choices=("on", "off"), default="on",
                   help="off: the program runs without the accessibility bridge")
    p.add_argument("--artifacts", default=None)
    args = p.parse_args()
    seconds = args.seconds or {"cpu": 30.0, "rss": 60.0, "memory": 1800.0}[args.measure]
    record = args.measure == "memory"
    cfg = config(1 if args.measure == "rss" else args.timediv, args.traces, args.fft_points, save=record)
    check(not (record and args.a11y == "off"), "--measure memory starts its recording through the accessibility tree")
    centre = start_button_centre(args, cfg) if args.a11y == "off" else None
    with Session(args, "osc_load_" + args.measure, cfg) as s:
        s.sim(ADDRESS, sim_signals())
        if centre:
            started_without_bridge(s, centre)
            time.sleep(3.0)  # the stream, the captures and the spectra under way
        else:
            s.start()
            s.wait_log("Device: DI_VIDI_v3")
            for trace in range(1, args.traces + 1):
                wait_for("trace %d attached" % trace,
                         lambda: s.control("Ch.%d V/div" % trace, "combo box").sensitive)
            s.click("Start", "push button")
            s.control("Stop", "push button")
            if args.traces:
                wait_for("the spectra", lambda: s.control("Ch.1 RMS", "text").text.startswith("RMS: "), timeout=30)
            if record:
                s.click("Write data to file", "toggle button")
                s.control("Stop write", "toggle button")
            time.sleep(2.0)  # the stream, the captures and the spectra under way
        pid = s.proc.pid
        check(s.alive(), "tavo_osc ended")
        a11y = "with" if args.a11y == "on" else "without"
        if args.measure == "cpu":
            gui0, all0, t0 = cpu_seconds(pid, pid), process_cpu_seconds(pid), time.monotonic()
            time.sleep(seconds)
            gui1, all1, t1 = cpu_seconds(pid, pid), process_cpu_seconds(pid), time.monotonic()
            wall = t1 - t0
            print("%d traces and spectra at %d points, %s accessibility client, GUI thread: %.1f %% of one core "
                  "over %.0f s (whole process %.1f %%)"
                  % (args.traces, args.fft_points, a11y, 100 * (gui1 - gui0) / wall, wall, 100 * (all1 - all0) / wall))
        elif args.measure == "rss":
            time.sleep(seconds)
            print("%d traces, resident after %.0f s at 500 mS/div: %.0f MiB (peak %.0f MiB, capture rings 512 MiB mapped)"
                  % (args.traces, seconds + 2, status_kib(pid, "VmRSS") / 1024.0, status_kib(pid, "VmHWM") / 1024.0))
        else:
            check(len(recordings(s)) == 1, "one recording under way: %s" % recordings(s))
            points, written = [], 0
            t0 = time.monotonic()
            while True:
                t = time.monotonic() - t0
                check(s.alive(), "tavo_osc ended")
                points.append((t, status_kib(pid, "VmRSS")))
                for f in recordings(s):
                    # The program writes on at its own offset: the file's length is
                    # what it has written.
                    written = max(written, os.path.getsize(f))
                    os.truncate(f, 0)
                sys.stdout.write("%6.0f s  %8d KiB\n" % points[-1])
                sys.stdout.flush()
                if t >= seconds:
                    break
                time.sleep(max(0.0, min(args.interval, seconds - t)))
            later = [(t, v) for t, v in points if t >= 60]
            kib = [v for _, v in points]
            print("%d traces and spectra at %d points, a recording of all 8 channels (%.1f GB written): resident "
                  "memory over %.0f s, sampled every %.0f s: %.1f MiB at the start, %.1f MiB at the end, %.1f .. %.1f "
                  "MiB; slope %.1f KiB/min over the whole run, %.1f KiB/min after the first minute"
                  % (args.traces, args.fft_points, written / 1e9, points[-1][0], args.interval, kib[0] / 1024.0,
                     kib[-1] / 1024.0, min(kib) / 1024.0, max(kib) / 1024.0, 60 * fitted_slope(points),
                     60 * fitted_slope(later)))
            s.click("Stop write", "toggle button")
            s.control("Write data to file", "toggle button")
        s.screenshot("running")
        if centre:
            check(s.close_window() == 0, "exit status after closing the window")
            return
        check("Start: " not in s.log(), "a failure was logged:\n" + s.log())
        s.click("Stop", "push button")
        check(s.close_window() == 0, "exit status after closing the window")


if __name__ == "__main__":
    main()
