// Prints what a recording file holds, for tests in other languages: the header, each
// slot's description, the number of sample words and, per channel that has words, how
// many and their mean value. Exit status 1 when the test reader refuses the file.
#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "tav_reader.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tav_dump FILE\n");
        return 2;
    }
    tav::file f;
    std::string error;
    if (!tav::read(argv[1], &f, &error)) {
        std::printf("error %s\n", error.c_str());
        return 1;
    }
    std::printf("version %u\nmask 0x%04x\nend_ms %lld\n", f.version, f.mask, static_cast<long long>(f.end_ms));
    for (const tav::slot& s : f.slots)
        std::printf("slot %d type %u channels %d ranges %d rate %g\n", s.number, s.type, s.n_channels, s.n_ranges, s.rate);
    std::printf("words %zu\n", f.words.size());
    std::map<std::pair<int, int>, std::pair<long, double>> sums;  // (slot, channel): count, sum
    for (uint32_t w : f.words) {
        auto& e = sums[{int(w >> 29), int(w >> 24 & 31)}];
        e.first += 1;
        e.second += f.value(w);
    }
    for (const auto& [key, e] : sums)
        std::printf("channel %d %d count %ld mean %.6f\n", key.first, key.second, e.first, e.second / double(e.first));
    return 0;
}
