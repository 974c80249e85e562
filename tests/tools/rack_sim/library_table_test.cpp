// rack_sim's hardware table is written apart from the library's catalogue and scan-list
// builder, so that a mistake in either shows in the live tests instead of being mirrored.
// Here the two are held side by side so that they cannot drift apart silently.
#include <gtest/gtest.h>

#include "rack_internal.h"
#include "sim_model.h"

namespace {

using rack_sim::module_kind;

rack_module library_module(int type, int revision, bool* known) {
    module_ident id{};
    id.type = static_cast<uint8_t>(type);
    id.revision = static_cast<uint8_t>(revision);
    rack_module m{};
    *known = rack_internal::catalogue_fill(&m, id);
    return m;
}

TEST(RackSimTable, ModuleTypesAgreeWithTheLibraryCatalogue) {
    for (int type = 0; type < 256; ++type)
        for (int revision : {0, 1, 2, 3, 4, 255}) {
            SCOPED_TRACE("type " + std::to_string(type) + " revision " + std::to_string(revision));
            bool known = false;
            rack_module m = library_module(type, revision, &known);
            const module_kind* k = rack_sim::find_module_kind(type, revision);
            ASSERT_EQ(known, k != nullptr);
            if (!k) continue;
            EXPECT_EQ(m.max_channels, k->channels);
            EXPECT_EQ(m.adc_bits, k->adc_bits);
            ASSERT_EQ(m.n_ranges, k->n_ranges);
            for (int r = 0; r < k->n_ranges; ++r) {
                EXPECT_EQ(m.ranges[r].min, k->ranges[r].min) << "range " << r;
                EXPECT_EQ(m.ranges[r].max, k->ranges[r].max) << "range " << r;
            }
            EXPECT_EQ((m.flags & MODULE_TWO_CALIB) != 0, k->two_tables);
            EXPECT_EQ((m.flags & MODULE_INTERLEAVED) != 0, k->interleaved);
            EXPECT_EQ(rack_internal::calib_share_size(m), rack_sim::calib_image_size(*k));
            EXPECT_EQ(m.n_channels, k->power_on_channels);
            EXPECT_EQ(m.channels[0].param, k->power_on_param);
        }
}

// Every channel count a module can run: the library's words are rack_sim's words, and
// each one selects, at the scan position where its sample arrives, the channel the
// library labels that position with, in that channel's range and settings.
TEST(RackSimTable, ScanWordsAgreeWithTheLibrary) {
    for (const module_kind& k : rack_sim::module_kinds()) {
        bool known = false;
        rack_module m = library_module(k.type, k.rev_lo, &known);
        ASSERT_TRUE(known);
        const int option = 5;  // fits every option field
        rack_sim::channel_setting set[32];
        for (int ch = 0; ch < k.channels; ++ch) {
            set[ch].range = (3 * ch + 1) % k.n_ranges;
            set[ch].param = k.bridge ? 5 + (37 * ch) % 246 : (ch == 0 && k.layout.option_bits ? option : 0xA5);
            m.channels[ch].range = static_cast<int8_t>(set[ch].range);
            m.channels[ch].param = static_cast<uint8_t>(set[ch].param);
        }
        for (int n = 1; n <= k.channels; n *= 2) {
            SCOPED_TRACE("type " + std::to_string(k.type) + " revision " + std::to_string(k.rev_lo) + ", " +
                         std::to_string(n) + " channels");
            m.n_channels = static_cast<int8_t>(n);
            uint16_t words[32];
            rack_sim::scan_list(k, n, set, words);
            for (int i = 0; i < 32; ++i) {
                uint16_t w = rack_internal::scan_list_word(m, i);
                ASSERT_EQ(w, words[i]) << "word " << i;
                rack_sim::scan_select sel = rack_sim::decode_scan_word(k, w);
                int position = (i + k.pipeline) & 31;
                EXPECT_EQ(sel.label, position & (n - 1)) << "word " << i;
                EXPECT_EQ(sel.range, set[sel.channel].range) << "word " << i;
                if (k.bridge) {
                    EXPECT_EQ(sel.param, set[sel.channel].param) << "word " << i;
                }
                if (k.layout.option_bits) {
                    EXPECT_EQ(sel.option, option) << "word " << i;
                }
                EXPECT_EQ(sel.second_table, k.two_tables && n > 16) << "word " << i;
            }
        }
    }
}

}  // namespace
