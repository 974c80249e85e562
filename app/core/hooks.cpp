/*
 * Every hook table starts all null, so nothing is called until a part fills it.
 */
#include "core/hooks.h"

namespace app {

shell_hooks shell = {};
part_hooks parts = {};
spectrum_hooks_t spectrum_hooks = {};
osc_widget_hooks osc_widgets = {};
spectrum_widget_hooks spectrum_widgets = {};
// This is the only hook that starts set.
int (*channel_configure)(int slot) = rack_configure_module;
gui_part_hooks gui_parts = {};
gui_test_hooks gui_tests = {};

}  // namespace app
