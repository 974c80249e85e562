"""The program stopped while it records at the rack's highest rate (eight 16-channel
modules at 1 MHz, every channel saved), as swapping, a suspended laptop or a debugger
would stop it: the kernel drops what the socket buffer cannot hold, more than zero
bodies may stand in for. The recording ends at the break with its header written and a
log line that says why; every word in it sits at its true time against rack_sim's
record of the packets it sent. A 1 s stop and a 3 s stop."""
import os
import signal
import time

from harness import Session, check, check_recording, run, wait_for

ADDRESS = "127.0.5.31"
MODULES = "".join("[module_%d]\ntype=17\nsave=65535\n" % s for s in range(8))
CONFIG = "[server]\nip=%s\n[clock]\ndiv=48\n%s[file]\nmode=1\n" % (ADDRESS, MODULES)
PACKETS_PER_S = 1e6 / 64
RACK = sum((["--module", "%d:17" % s] for s in range(8)), [])


def stalled_recording(args, seconds):
    with Session(args, "stream_break_%ds" % seconds, CONFIG) as s:
        packets = os.path.join(s.dir, "packets.bin")
        s.sim(ADDRESS, RACK + ["--record-packets", packets])
        s.start()
        s.wait_log("Device: DI_VIDI_v3")
        s.click("Write data to file", "toggle button")
        s.control("Stop write", "toggle button")
        time.sleep(1.5)
        s.proc.send_signal(signal.SIGSTOP)
        time.sleep(seconds)
        s.proc.send_signal(signal.SIGCONT)
        s.wait_log("Write file: recording ended, samples lost in a stream break")
        s.control("Write data to file", "toggle button")
        log = s.log()
        lost = [float(line.split()[2]) for line in log.splitlines() if line.startswith("Stream break: ")]
        check(len(lost) == 1, "one break, logged: %s" % log)
        # What the socket buffer held before the kernel dropped is not lost.
        check(0.1 * seconds < lost[0] <= seconds + 0.2, "%g s lost in a %d s stop" % (lost[0], seconds))
        time.sleep(0.5)
        s.click("Stop", "push button")
        check(s.close_window() == 0, "exit status after closing the window")
        f = check_recording(args, s.recording(), packets)
        check(f["end_ms"] > 0 and f["mask"] == 0xFF, "header %s" % f)
        check(f["blocks"] >= PACKETS_PER_S, "%d packets recorded before a stop 1.5 s on" % f["blocks"])
        check(f["zero_for_faults"] == 0, "zero bodies for packets rack_sim never left out: %s" % f)
        # The file ends at the break: the stream went on well past it.
        check(f["sent_after"] >= lost[0] * PACKETS_PER_S, "the file goes on past the break: %s" % f)


def test(args):
    for seconds in (1, 3):
        stalled_recording(args, seconds)


if __name__ == "__main__":
    run(test)
