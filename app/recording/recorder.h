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
#include <string>

#include "core/encodings.h"
#include "rack.h"

namespace app {

struct config_store;

constexpr int REC_BUFFER_WORDS = 65536;  // one system write per this many words
constexpr size_t REC_HEADER_SIZE = 16;
constexpr size_t REC_HEAD_SIZE = 160;  // descriptor head of one slot

struct recorder_state {
    write_phase write_state = write_phase::idle;
    write_start_mode write_trigger_mode = write_start_mode::manual;
    // The mode the configuration holds; on a rack without the sync input the mode in
    // force is Manual, and this one waits for the next rack that has the input.
    write_start_mode stored_trigger_mode = write_start_mode::manual;
    double write_duration = 0;       // seconds, 0: unlimited
    double write_start_time = -1.0;  // channel time of the first sample, -1 until it comes

    int rec_fd = -1;
    char rec_name[80] = {};
    uint8_t* rec_block = nullptr;  // header placeholder and slot descriptions
    size_t rec_block_size = 0;
    int rec_count = 0;      // words in rec_buffer
    int64_t rec_bytes = 0;  // sample bytes in the file
    uint8_t rec_header[REC_HEADER_SIZE] = {};
    // What the open file describes: its slots, and per slot the channels whose words it
    // takes. Fixed when the descriptions are written, so words and descriptions agree.
    uint16_t rec_mask = 0;
    uint32_t rec_saved[RACK_SLOTS] = {};

    // Recordings are numbered from 1 as they are armed; the last one that ended is
    // remembered until the next ends, so that words can be taken out of its file.
    uint64_t rec_serial = 0;
    uint64_t ended_serial = 0;
    char ended_name[80] = {};
    size_t ended_block_size = 0;
    uint64_t ended_words = 0;
};
const recorder_state& recorder();
// Tests only: the record itself, to set up a case or reset it (= {}).
recorder_state& recorder_for_tests();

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
// The write toggle and "File settings" for a running (1) or stopped (0) recording; the
// toggle can be used only while some channel is marked for saving.
void update_write_controls(int on);

// An event word from the ring (the word after 0xFFFFFFFF): starts an armed recording
// when it is the event the write-start mode waits for.
void recorder_event(uint32_t event);
// One sample while writing, with the sample's channel time in seconds: stored until the
// write duration is reached, which ends the recording.
void recorder_sample(uint32_t word, double time);
inline bool recorder_writing() { return recorder().write_state == write_phase::writing; }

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

// ---- the file settings ("file" group) -------------------------------------------------

// A write duration clamped to 0..1e20 s; 0 also for NaN.
double duration_in_range(double seconds);
// Reads "file"/"time" and "file"/"mode"; the mode in force follows the rack's sync input.
void recorder_load_settings(const config_store* c, bool ext_sync);
void recorder_store_settings(config_store* c);
// Apply of the file-settings dialog: the duration typed (clamped to 0..1e20) and the
// write-start item (1-based, 0 for none).
void file_settings_apply(const char* duration_text, int item);
// The duration text after one spin step (+1 or -1) of 0.01 s, clamped to 0..1e20.
std::string duration_spin_value(const char* text, int step);

}  // namespace app
