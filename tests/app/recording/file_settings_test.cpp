// The file settings: the write duration and the write-start mode, as typed, applied and
// stored.
#include <gtest/gtest.h>

#include <tuple>

#include "core/config.h"
#include "fake_parts.h"
#include "recording/recorder.h"

using namespace app;

namespace {

TEST(FileSettings, DurationSpinStepsByHundredthsAndClamps) {
    const std::tuple<const char*, int, const char*> cases[] = {
        {"0", 1, "0.01"},   {"0.5", 1, "0.51"}, {"0.5", -1, "0.49"}, {"0", -1, "0"},
        {"0.005", -1, "0"}, {"abc", 1, "0.01"}, {"1e20", 1, "1e+20"}, {"-3", 1, "0"},
        {"2x", 1, "2.01"},
    };
    for (auto [text, step, expect] : cases) EXPECT_EQ(duration_spin_value(text, step), expect) << text << step;
}

TEST(FileSettings, ApplyTakesTheDurationClampedAndTheStartMode) {
    fake::reset_app();
    file_settings_apply("12.5", 3);
    EXPECT_EQ(recorder().write_duration, 12.5);
    EXPECT_EQ(recorder().write_trigger_mode, write_start_mode::ext_falling);
    // No item selected reads as Manual, the mode that never waits for what cannot come.
    file_settings_apply("no", 0);
    EXPECT_EQ(recorder().write_duration, 0.0);
    EXPECT_EQ(recorder().write_trigger_mode, write_start_mode::manual);
    // A negative duration would end every recording at its first sample.
    for (const char* text : {"-5", "nan", "-inf"}) {
        file_settings_apply(text, 1);
        EXPECT_EQ(recorder().write_duration, 0.0) << text;
    }
    file_settings_apply("1e300", 1);
    EXPECT_EQ(recorder().write_duration, 1e20);
}

// One run on a rack without the sync input shows and uses Manual; the edge the user
// chose stays stored for the next rack that has the input.
TEST(FileSettings, AStoredEdgeOutlivesARunOnARackWithoutTheSyncInput) {
    fake::reset_app();
    config_store* c = config_new("");
    config_set_int(c, "file", "mode", 2);
    recorder_load_settings(c, false);
    EXPECT_EQ(recorder().write_trigger_mode, write_start_mode::manual);
    file_settings_apply("3", 1);  // Manual, the only item, unchanged
    recorder_store_settings(c);
    EXPECT_EQ(config_get_int(c, "file", "mode", 0), 2);
    recorder_load_settings(c, true);
    EXPECT_EQ(recorder().write_trigger_mode, write_start_mode::ext_rising);
    // A choice the user makes replaces it.
    file_settings_apply("3", 3);
    recorder_store_settings(c);
    EXPECT_EQ(config_get_int(c, "file", "mode", 0), 3);
    // A stored value outside the list reads as Manual.
    config_set_int(c, "file", "mode", 9);
    recorder_load_settings(c, true);
    EXPECT_EQ(recorder().write_trigger_mode, write_start_mode::manual);
    config_free(c);
}
}  // namespace
