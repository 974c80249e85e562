#!/usr/bin/env python3
"""Writes the seed corpora of the stream and control targets into corpus/<target>.

The inputs follow the formats described at the top of each target's source. Run it
again after changing a format: python3 tests/fuzz/seeds.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(bytes(data))


# ---- packet stream ----------------------------------------------------------------------
def packet_body(n_words, base, sync_frames=()):
    """64 frames of n_words data words and the auxiliary halves; the sync input is high
    in the frames listed, and slot 0's extension bits count up."""
    out = b""
    for f in range(64):
        for i in range(n_words):
            out += struct.pack(">H", (base + 97 * f + 31 * i) & 0xFFFF)
        aux = (f & 7) | (0x8000 if f in sync_frames else 0)
        out += struct.pack(">HH", aux & 0xFFFF, aux >> 16)
    return out


def p_data(step, mask, body):
    return bytes([1, step & 0xFF, mask, 0]) + body


def p_cut(step, mask, length, body):
    return bytes([1, step & 0xFF, mask, 1]) + struct.pack("<H", length) + body


def p_stats(step, mask, counts):
    return bytes([2, step & 0xFF, mask]) + b"".join(struct.pack("<H", c) for c in counts)


def p_far(seq, mask, body):
    return bytes([3]) + struct.pack("<Q", seq) + bytes([mask, 0]) + body


START, MARK = bytes([4]), bytes([5])
# slot 0: 8 channels; slot 1: 32 channels, 18-bit; slot 2: 4 channels on its own divisor
RACK = bytes([3, 0x40 | 5, 0x80 | 2, 0, 0, 0, 0, 0])
body3 = packet_body(3, 0x1000, sync_frames=range(10, 40))

write("fuzz_packet_stream", "clean_start_gap_reorder_statistics",
      RACK + bytes([1 | 1 << 1]) + struct.pack("<H", 0xFFC0)
      + p_data(0, 0x07, body3) + p_data(0, 0x07, body3) + p_stats(0, 0x07, (1, 2, 3, 4))
      + p_data(3, 0x07, body3) + p_data(-2, 0x07, body3) + MARK + p_data(0, 0x07, body3))
write("fuzz_packet_stream", "stray_far_ahead_then_stream_goes_on",
      RACK + bytes([1 | 2 << 1]) + struct.pack("<H", 100)
      + p_data(0, 0x07, body3) + p_far(0x123456789, 0x07, body3)
      + p_data(0, 0x07, body3) + p_data(0, 0x07, body3))
write("fuzz_packet_stream", "cut_short_and_restart_with_other_mask",
      RACK + bytes([1]) + struct.pack("<H", 0)
      + p_stats(0, 0x03, (0xFFFF, 0, 7, 0)) + p_cut(0, 0x03, 300, packet_body(2, 7))
      + START + MARK + p_data(40, 0x05, packet_body(2, 9, sync_frames=(0, 1, 2)))
      + bytes([0]) + struct.pack("<H", 9) + b"\x00" * 9)
PAUSE = bytes([6])
write("fuzz_packet_stream", "silence_jump_break_and_the_old_sequence_back",
      RACK + bytes([1 | 1 << 1]) + struct.pack("<H", 0xFF00)
      + p_data(0, 0x07, body3) + p_data(0, 0x07, body3) + PAUSE + struct.pack("<H", 9000)
      + p_far(9000, 0x07, body3) + p_far(9001, 0x07, body3)
      + b"".join(p_far(2 + k, 0x07, body3) for k in range(5)) + p_data(0, 0x07, body3))
write("fuzz_packet_stream", "unsynchronised_packets_before_the_first_start",
      RACK + bytes([0]) + struct.pack("<H", 5) + p_data(5, 0x07, body3) + START + p_data(0, 0xFF, packet_body(8, 3)))


# ---- frame stream -----------------------------------------------------------------------
def f_frames(pairs):
    """A datagram of frames, each a (control byte, scan position) pair."""
    return bytes([1, len(pairs) - 1]) + b"".join(bytes(p) for p in pairs)


def f_raw(words):
    data = b"".join(struct.pack("<H", w) for w in words)
    return bytes([0]) + struct.pack("<H", len(data)) + data


def frame(counter, scan, data):
    return [0xFFFF, counter << 5 | scan] + data


# slot 0: 8 channels; slot 1: 16 channels, 18-bit; slot 3: 1 channel
F_RACK = bytes([3, 0x40 | 4, 0, 1, 0, 0, 0, 0])
clean = [(0, s) for s in range(16)]
write("fuzz_frame_stream", "clean_frames_across_datagrams_and_the_ring_end",
      F_RACK + bytes([0]) + struct.pack("<HH", 0xFFFF, 0x7FF0) + f_frames(clean) + f_frames(clean) + f_frames(clean))
write("fuzz_frame_stream", "faults_short_long_markers_gaps_then_a_start",
      F_RACK + bytes([0]) + struct.pack("<HH", 300, 0)
      + f_frames([(0, 0), (0, 1), (0xA0 | 3 << 2, 2), (0xC0, 3), (0xE0, 4), (1, 5), (2 | 3 << 2, 6), (3, 7)])
      + f_frames(clean))
write("fuzz_frame_stream", "recording_start_before_a_zero_header",
      F_RACK + bytes([2]) + struct.pack("<HH", 0xFFFF, 5)
      + f_raw(frame(2037, 0, [1, 2, 3, 4, 5, 6, 7, 8]) + frame(2038, 31, [9] * 8) + frame(0, 0, [10] * 8)
              + frame(1, 1, [11] * 8) + [0xFFFF, 2 << 5 | 2])
      + f_raw([0x1111] * 3 + [0xFFFF, 3 << 5 | 3] + [0x2222] * 8) + b"\x00\x01\x00\x41")
write("fuzz_frame_stream", "service_mode_raw_words",
      F_RACK + bytes([1]) + struct.pack("<HH", 40, 0x7FFE)
      + f_frames(clean[:5]) + f_raw([0xFFFF, 0xFFFF, 0x20, 1, 2, 3]) + f_frames(clean[5:9]))


# ---- control exchanges --------------------------------------------------------------------
def r_proper(data=b"", pieces=False):
    return bytes([0 | (8 if pieces else 0), len(data)]) + data


def r_refused(status):
    return bytes([1]) + struct.pack("<I", status)


def r_surplus(extra, data=b""):
    return bytes([6]) + struct.pack("<H", extra) + bytes([len(data)]) + data


def r_header(status, length, data=b""):
    return bytes([2]) + struct.pack("<II", status, length) + bytes([len(data)]) + data


def c_read(device, length):
    return bytes([0, device]) + struct.pack("<h", length)


def c_write(kind, operand, payload=b""):
    head = bytes([1, kind]) + struct.pack("<H", operand)
    return head + (bytes([len(payload)]) + payload if kind & 3 < 2 else b"")


def c_regs(reg, words):
    return bytes([2, reg, len(words)]) + b"".join(struct.pack("<H", w) for w in words)


IDENT_V2 = b"DI_VIDI_v2.simulated rack"
IDENT_V3 = b"DI_VIDI_v3.simulated rack"


def module(type_, rev, serial):
    return bytes([type_, rev]) + serial.ljust(14, b"\0")


write("fuzz_control", "single_exchanges_answered_properly",
      bytes([0])
      + c_read(8, 64) + r_proper(IDENT_V3)
      + c_read(2, 16) + r_proper(module(85, 1, b"B1234"), pieces=True)
      + c_write(0, 0, b"\x08\x81\x80") + r_proper()
      + c_regs(9, [3, 3, 1, 3, 3, 3, 3, 3]) + r_proper()
      + c_regs(16, [1]) + c_regs(8, [0] * 33)
      + c_write(2, 3667) + r_refused(0xFFFF0000)
      + c_read(8, 8) + r_surplus(300, b"abc")
      + c_write(3, 0x05) + r_proper()
      + c_read(3, 0) + r_proper()
      + c_read(8, -5) + r_header(0, 10, b"0123456789"))

modules = [module(10, 2, b"A1"), module(0, 0, b""), module(17, 0, b"C3"), module(85, 1, b"D4"),
           module(31, 0, b"E5"), module(34, 0, b"F6"), module(12, 0, b"G7"), module(16, 0, b"H8")]
proper_rest = r_proper() * 40
write("fuzz_control", "init_version_2_rack",
      bytes([1, 0, 0, 0]) + r_proper(IDENT_V2) + b"".join(r_proper(m) for m in modules) + proper_rest)
write("fuzz_control", "init_version_3_rack_with_settings_and_later_changes",
      bytes([1, 0, 2]) + bytes([3, 0, 0, 4]) + bytes([0, 1, 2, 1])
      + bytes([2]) + bytes([0, 3, 1, 5, 9]) + bytes([1, 0, 0, 0, 1])
      + r_proper(IDENT_V3) + b"".join(r_proper(m) for m in modules) + proper_rest)
write("fuzz_control", "init_service_mode_computed_identity_and_a_refusal",
      bytes([1, 2 | 4]) + module(10, 3, b"X9") + bytes([0, 0])
      + r_proper(IDENT_V3) + r_proper(module(255, 0, b"")) + r_proper(module(11, 0, b"Z"))
      + r_refused(0x80000000) + proper_rest)


# ---- regression seeds: inputs that found faults since mended ------------------------------
# A signal during a reply ended the exchange with -2 and shut the connection.
def r_proper_interrupted(data=b""):
    return bytes([0 | 8 | 16, len(data)]) + data


write("fuzz_control", "signals_during_replies",
      bytes([0])
      + c_read(8, 64) + r_proper_interrupted(IDENT_V3)
      + c_write(0, 0, b"\x08\x81\x80") + r_proper_interrupted()
      + c_read(0, 0) + bytes([1 | 8 | 16]) + struct.pack("<I", 0x80000000)
      + c_read(8, 16) + bytes([6 | 8 | 16]) + struct.pack("<H", 2000) + bytes([2]) + b"ok"
      + c_regs(8, [0x8180]) + r_proper_interrupted())
# A lone packet far ahead took the stream with it; a confirmed jump beyond 32 bits
# wrapped the lost count.
write("fuzz_packet_stream", "confirmed_jump_beyond_32_bits",
      RACK + bytes([1]) + struct.pack("<H", 0)
      + p_data(0, 0x07, body3) + p_far(0x300000005, 0x07, body3) + p_far(0x300000006, 0x07, body3)
      + p_far(0x500000000, 0x07, body3) + p_data(0, 0x07, body3))
