// Checks a recording of every channel of a packet-stream rack against rack_sim's record
// of the packets it sent (rack_sim --record-packets): block by block of one packet's
// words, each block must be the packet of the sequence that stands at its place in time
// (counted on from the packet the recording began with), or a zero body standing in for
// a packet that never arrived. A block that is neither, or words past the last whole
// block, make the file wrong.
//
//   tav_check [--follow] [--free] RECORDING PACKETS
//
// --follow reads the recording as it grows until the program has written its header
// (a nonzero end time); --free gives back the disk space of what has been checked, so
// that a recording of hours needs little disk. Prints "key value" lines; exit status 0
// when the file is right, 1 when it is not, 2 when it cannot be read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "byte_order.h"
#include "entry_hash.h"

namespace {

using byte_order::get_le32;
using byte_order::get_le64;

constexpr size_t HEADER = 16;
constexpr size_t HEAD = 160;  // descriptor head of one slot
constexpr size_t RECORD = 24;
constexpr uint8_t KIND_INTACT = 0, KIND_RUN_START = 255;
constexpr off_t FREE_UNIT = 1 << 20;

[[noreturn]] void fail_io(const std::string& what) {
    std::printf("error %s\n", what.c_str());
    std::exit(2);
}

void wait_a_little() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

// The packets of the simulator's last run, by sequence: the hash of each one sent intact.
struct packet_table {
    int fd = -1;
    off_t read = 0;
    std::vector<uint64_t> hash;
    std::vector<uint8_t> intact;
    uint64_t newest = 0;  // 1 + the highest sequence recorded
    uint32_t entries = 0;

    // Takes in the records written since the last call; true when there were any.
    bool poll() {
        uint8_t buf[RECORD * 4096];
        bool any = false;
        for (;;) {
            const ssize_t n = pread(fd, buf, sizeof buf, read);
            if (n < 0) fail_io("reading the packet records");
            const size_t whole = size_t(n) / RECORD * RECORD;
            if (whole == 0) return any;
            read += off_t(whole);
            any = true;
            for (size_t at = 0; at < whole; at += RECORD) take(buf + at);
        }
    }
    void take(const uint8_t* r) {
        const uint64_t seq = get_le64(r);
        const uint8_t kind = r[12];
        if (kind == KIND_RUN_START) {
            hash.clear();
            intact.clear();
            newest = 0;
            return;
        }
        if (seq >= uint64_t(1) << 40) fail_io("a sequence beyond what a run reaches");
        if (seq >= hash.size()) {
            hash.resize(seq + 1 + (seq >> 2));
            intact.resize(hash.size());
        }
        if (seq + 1 > newest) newest = seq + 1;
        if (kind != KIND_INTACT) return;
        hash[seq] = get_le64(r + 16);
        intact[seq] = 1;
        if (entries == 0) entries = get_le32(r + 8);
        if (get_le32(r + 8) != entries) fail_io("packets of different sizes");
    }
    // Whether everything about this sequence is known: a late copy follows the packet
    // after it.
    bool settled(uint64_t seq, bool final) const { return final || seq + 2 < newest; }
};

struct tally {
    uint64_t first = UINT64_MAX, next = 0;  // sequence of the next block
    uint64_t blocks = 0, intact = 0, zero_for_faults = 0, zero_for_losses = 0, mismatch = 0;
    uint64_t first_mismatch = UINT64_MAX;
    std::vector<uint32_t> labels;  // channel and slot bits of every word of a block
};

// Judges one block of words; false when the block must wait for more records.
bool judge(const uint32_t* w, size_t n, const packet_table& t, tally& c, bool final) {
    if (c.first == UINT64_MAX) {
        // The recording begins at a packet that arrived: find it among those sent.
        const uint64_t h = rack_sim::entry_hash(w, n);
        for (uint64_t s = 0; s < t.newest; ++s)
            if (t.intact[s] && t.hash[s] == h) {
                c.first = c.next = s;
                break;
            }
        if (c.first == UINT64_MAX) {
            if (!final) return false;
            fail_io("the recording's first packet is none the simulator sent");
        }
        for (size_t i = 0; i < n; ++i) c.labels.push_back(w[i] & 0xFF000000u);
    }
    if (!t.settled(c.next, final)) return false;
    bool zero = true;
    for (size_t i = 0; i < n && zero; ++i) zero = w[i] == c.labels[i];
    const bool sent = c.next < t.newest && t.intact[c.next];
    if (sent && t.hash[c.next] == rack_sim::entry_hash(w, n))
        ++c.intact;
    else if (zero)
        ++(sent ? c.zero_for_losses : c.zero_for_faults);
    else if (c.mismatch++ == 0)
        c.first_mismatch = c.blocks;
    ++c.blocks;
    ++c.next;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool follow = false, free_space = false;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--follow") == 0)
            follow = true;
        else if (std::strcmp(argv[i], "--free") == 0)
            free_space = true;
        else
            files.push_back(argv[i]);
    }
    if (files.size() != 2) {
        std::fprintf(stderr, "usage: tav_check [--follow] [--free] RECORDING PACKETS\n");
        return 2;
    }
    const int fd = open(files[0], free_space ? O_RDWR : O_RDONLY);
    packet_table table;
    table.fd = open(files[1], O_RDONLY);
    if (fd < 0 || table.fd < 0) fail_io(std::string("cannot open ") + (fd < 0 ? files[0] : files[1]));

    // The header and the slot descriptions, written whole when the recording is armed.
    uint8_t head[HEADER];
    while (pread(fd, head, HEADER, 0) != ssize_t(HEADER)) {
        if (!follow) fail_io("no header");
        wait_a_little();
    }
    if (std::memcmp(head, "TAVO", 4) != 0) fail_io("not a recording");
    const unsigned mask = byte_order::get_le16(head + 6);
    off_t data = off_t(HEADER);
    for (int s = 0; s < 8; ++s) {
        if (!(mask >> s & 1)) continue;
        uint8_t d[HEAD];
        if (pread(fd, d, HEAD, data) != ssize_t(HEAD)) fail_io("descriptions cut short");
        const size_t ranges = d[18] < 0x80 ? d[18] : 0, channels = d[19] < 0x80 ? d[19] : 0;
        data += off_t(HEAD + ranges * (12 + 8 * channels));
    }

    tally c;
    std::vector<uint32_t> words;  // read, not yet judged
    std::vector<uint8_t> buf(4 << 20);
    off_t at = data, freed = (data + FREE_UNIT - 1) / FREE_UNIT * FREE_UNIT;
    int64_t end_ms = 0;
    bool final = false;
    auto quiet_since = std::chrono::steady_clock::now();
    for (;;) {
        if (table.poll()) quiet_since = std::chrono::steady_clock::now();
        if (!final && pread(fd, head, HEADER, 0) == ssize_t(HEADER)) end_ms = int64_t(get_le64(head + 8));
        const bool finished = end_ms != 0 || !follow;
        const ssize_t n = pread(fd, buf.data(), buf.size() / 4 * 4, at);
        if (n < 0) fail_io("reading the recording");
        const size_t whole = size_t(n) / 4 * 4;
        for (size_t i = 0; i < whole; i += 4) words.push_back(get_le32(buf.data() + i));
        at += off_t(whole);
        // At the end, the records of the last packets: those the simulator has written
        // once its stream fell quiet.
        final = finished && whole == 0 &&
                std::chrono::steady_clock::now() - quiet_since > std::chrono::seconds(follow ? 2 : 0);
        const size_t per = table.entries;
        size_t done = 0;
        while (per > 0 && words.size() - done >= per && judge(words.data() + done, per, table, c, final)) done += per;
        words.erase(words.begin(), words.begin() + long(done));
        if (free_space && at - FREE_UNIT > freed) {
            const off_t upto = (at - off_t(words.size() * 4)) / FREE_UNIT * FREE_UNIT;
            if (upto > freed && fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, freed, upto - freed) == 0)
                freed = upto;
        }
        if (final) break;
        if (whole == 0) wait_a_little();
    }
    const uint64_t tail = words.size();
    std::printf("mask 0x%04x\nend_ms %lld\n", mask, static_cast<long long>(end_ms));
    std::printf("words %llu\n", static_cast<unsigned long long>((at - data) / 4));
    std::printf("first_sequence %llu\nnext_sequence %llu\n", static_cast<unsigned long long>(c.first),
                static_cast<unsigned long long>(c.next));
    std::printf("blocks %llu\nintact %llu\nzero_for_faults %llu\nzero_for_losses %llu\nmismatch %llu\n",
                static_cast<unsigned long long>(c.blocks), static_cast<unsigned long long>(c.intact),
                static_cast<unsigned long long>(c.zero_for_faults), static_cast<unsigned long long>(c.zero_for_losses),
                static_cast<unsigned long long>(c.mismatch));
    if (c.mismatch) std::printf("first_mismatch %llu\n", static_cast<unsigned long long>(c.first_mismatch));
    std::printf("tail_words %llu\nsent_after %llu\n", static_cast<unsigned long long>(tail),
                static_cast<unsigned long long>(table.newest > c.next ? table.newest - c.next : 0));
    return c.mismatch == 0 && tail == 0 && c.first != UINT64_MAX ? 0 : 1;
}
