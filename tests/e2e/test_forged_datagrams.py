"""Two datagrams from the server's own address with a sequence far ahead of the stream
(a million on, and 2^40), back to back, while a recording is written: any process on the
host can send them. The recording goes on and grows, holds no zero body and nothing
forged, every word where rack_sim sent it; the statistics line counts the four as
rejected."""
import os
import socket
import struct
import time

from harness import Session, check, check_recording, run, wait_for

ADDRESS = "127.0.5.33"
# Two 16-channel modules at 100 kHz frames, every channel saved.
CONFIG = ("[server]\nip=%s\n[clock]\ndiv=480\n[module_0]\ntype=17\nsave=65535\n[module_1]\ntype=17\nsave=65535\n"
          "[file]\nmode=1\n" % ADDRESS)
BODY = 64 * (2 * 2 + 4)


def forge_pair(port, sequence):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as f:
        f.bind((ADDRESS, 0))
        for seq in (sequence, sequence + 1):
            f.sendto(struct.pack(">QH", seq, 0x03) + bytes([0x5A]) * BODY, ("127.0.0.1", port))


def test(args):
    with Session(args, "forged_datagrams", CONFIG, options=["-d"]) as s:
        packets = os.path.join(s.dir, "packets.bin")
        s.sim(ADDRESS, ["--module", "0:17", "--module", "1:17", "--record-packets", packets])
        s.start()
        s.wait_log("Device: DI_VIDI_v3")
        s.click("Write data to file", "toggle button")
        s.control("Stop write", "toggle button")
        s.wait_log("Write started")
        time.sleep(1.0)
        port = s.stream_port()
        sent = os.path.getsize(packets) // 24  # about the stream's sequence now
        forge_pair(port, sent + 1000000)
        time.sleep(0.5)
        forge_pair(port, 1 << 40)
        size = os.path.getsize(s.recording())
        wait_for("the recording to grow after the forged datagrams",
                 lambda: os.path.getsize(s.recording()) > size + (1 << 20), timeout=10)
        s.wait_log("4 rejected")
        s.click("Stop write", "toggle button")
        s.control("Write data to file", "toggle button")
        s.click("Stop", "push button")
        log = s.log()
        check(" lost" not in log and "reordered" not in log and "Stream break" not in log, "the log: %s" % log)
        check(s.close_window() == 0, "exit status after closing the window")
        f = check_recording(args, s.recording(), packets)
        check(f["zero_for_faults"] + f["zero_for_losses"] == 0, "zero bodies in the recording: %s" % f)
        check(f["blocks"] >= 2 * 1562, "%d packets recorded in over 2 s" % f["blocks"])


if __name__ == "__main__":
    run(test)
