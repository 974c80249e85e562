// Recording of the saved channels' raw sample words into time-stamped files in the
// working directory. Every state change of a recording (idle, armed, writing) is made
// here; the data road reports the ring's events and, while writing, each sample.
//
// File layout, little-endian: "TAVO", u16 version 1, u16 slot mask, i64 end time in
// ms since the epoch; per slot in the mask, ascending: the 160-byte descriptor head,
// n_ranges range entries (f32 min, f32 max, u16 unit, i16 exp10) and
// n_channels x n_ranges calibration entries (f32 scale, f32 offset); then u32 sample
// words to the end of the file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace app {

constexpr int REC_BUFFER_WORDS = 65536;  // one system write per this many words
constexpr size_t REC_HEADER_SIZE = 16;
constexpr size_t REC_HEAD_SIZE = 160;  // descriptor head of one slot

// Arms a recording: creates the file, writes the slot descriptions, asks the library
// for a start marker.
void write_start();
// Appends one sample word when its channel is marked for saving.
void write_sample(uint32_t word);
// Ends an armed or writing recording; nothing when idle.
void write_stop();
// Flushes, writes the header, closes; resets the controls and the state.
void write_finish();
// Writes the whole buffer; returns length, or -1 when a write fails or stalls.
int write_all(int fd, const void* buffer, int length);
// Logs "Write file: " with the text of errno.
void write_error();

// An event word from the ring (the word after 0xFFFFFFFF): starts an armed recording
// when it is the event the write-start mode waits for.
void recorder_event(uint32_t event);
// One sample while writing (write_state 2), with the sample's channel time in
// seconds: stored until the write duration is reached, which ends the recording.
void recorder_sample(uint32_t word, double time);

// A point in the recordings: which one, and how many words it had taken.
struct recorder_mark {
    uint64_t recording;  // 0: none armed or writing
    uint64_t words;
};
recorder_mark recorder_position();
// Takes the words stored since the mark out of the recording again: from the buffer,
// from the file, or from the file of a recording that has ended since. For words that
// turned out not to be the rack's (overwritten in the ring while they were read).
void recorder_drop_since(const recorder_mark& mark);

}  // namespace app
