// What the application reads off the module descriptors and the device listing.
#include <gtest/gtest.h>

#include "core/modules.h"
#include "fake_parts.h"

using namespace app;

namespace {

TEST(Modules, HardwareVersionFromDeviceListing) {
    EXPECT_EQ(hardware_version("Device: DI_VIDI_v3.0 rack_sim\nslot 0: tavo10"), 3);
    EXPECT_EQ(hardware_version("Device: DI_VIDI_v2.1"), 2);
    EXPECT_EQ(hardware_version("Device: DI_VIDI_vX."), 1);
    EXPECT_EQ(hardware_version("Connect to server: Connection refused"), 1);
    EXPECT_EQ(hardware_version(""), 1);
}

TEST(Modules, ModuleCensusCountsBridgesOrNoModule) {
    fake::reset_app();
    EXPECT_EQ(module_census(), -1);
    fake::put_module(4, 10, 8, 4);
    EXPECT_EQ(module_census(), 0);
    fake::put_module(0, 85, 16, 4);
    fake::put_module(7, 85, 16, 4);
    EXPECT_EQ(module_census(), 2);
}

TEST(Modules, TheSaveMaskFollowsTheActiveChannelsOfASlot) {
    fake::reset_app();
    fake::put_module(1, 10, 8, 4);
    rack_modules[1].n_channels = 4;
    fake::mark_saved(1, 1u << 6);  // beyond the active channels
    set_save_module_mask(0x80);
    update_save_mask(1);
    EXPECT_EQ(save_module_mask(), 0x80u) << "an inactive channel marks no slot; other slots stay";
    fake::mark_saved(1, 1u << 2);
    update_save_mask(1);
    EXPECT_EQ(save_module_mask(), 0x82u);
    rack_modules[1].channels[2].app_flags = 0;
    update_save_mask(1);
    EXPECT_EQ(save_module_mask(), 0x80u);
}

}  // namespace
