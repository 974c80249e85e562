// The GUI against rack_sim under a virtual display, driven through the callbacks its
// controls are wired to. Every case runs the whole program loop in this process.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/modules.h"
#include "core/session.h"
#include "gui_pointer.h"
#include "gui_script.h"
#include "rack_sim.h"
#include "recording/recorder.h"
#include "sampling/control.h"
#include "sampling/rack_settings.h"
#include "sampling/samples.h"
#include "shell/gui.h"
#include "table/data_table.h"
#include "widgets/dialog_util.h"

using namespace app;
using namespace gui_script;
namespace fs = std::filesystem;

namespace {

// Empty until the log view exists. Steps take a non-empty first line as the sign that start-up has
// logged.
std::string log_first_line() {
    if (!win()->log_text) return {};
    std::string all = win()->log_text->get_buffer()->get_text();
    return all.substr(0, all.find('\n'));
}
std::string log_all() { return win()->log_text ? std::string(win()->log_text->get_buffer()->get_text()) : std::string(); }
// The icon name of the button's Gtk::Image, or empty when its image is of any other kind.
std::string icon_of(Gtk::Button* b) {
    auto* img = dynamic_cast<Gtk::Image*>(b->get_image());
    return img ? std::string(img->property_icon_name().get_value()) : std::string();
}
std::string tip_of(Gtk::Widget* w) { return w->get_tooltip_text(); }
// The name assistive technologies read out, or empty without an accessible object.
std::string accessible_name(Gtk::Widget* w) {
    auto acc = w->get_accessible();
    return acc ? std::string(acc->get_name()) : std::string();
}
// The caption at the start of the status row, beside win()->info_label.
std::string status_caption() {
    // The status row is the info label's parent, and its first child is taken as the caption.
    auto* row = dynamic_cast<Gtk::Container*>(win()->info_label->get_parent());
    auto* caption = row ? dynamic_cast<Gtk::Label*>(row->get_children().front()) : nullptr;
    return caption ? std::string(caption->get_text()) : std::string();
}
std::string log_frame_title() {
    // The frame is looked for two levels above the log text, its grandparent. Anything else gives
    // an empty title.
    auto* frame = dynamic_cast<Gtk::Frame*>(win()->log_text->get_parent()->get_parent());
    return frame ? std::string(frame->get_label()) : std::string();
}


// The program's windows, shown or not (not the popups GTK keeps for tooltips and
// menus once it has needed them), and the open file descriptors of the process.
std::pair<int, int> run_resources() {
    // Only WINDOW_TOPLEVEL windows count, so tooltip and menu popups do not. The directory
    // iterator's own descriptor is counted too, equally on every call, so counts from two runs
    // compare.
    int windows = 0, fds = 0;
    for (Gtk::Window* w : Gtk::Window::list_toplevels()) windows += w->get_window_type() == Gtk::WINDOW_TOPLEVEL;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++fds;
    return {windows, fds};
}

// The window's rectangle on the screen.
struct screen_rect {
    int x, y, w, h;
};
// get_origin gives the top-left corner in screen coordinates, and the size comes from the GDK
// window.
screen_rect window_rect(Gtk::Window* w) {
    screen_rect r{};
    w->get_window()->get_origin(r.x, r.y);
    r.w = w->get_window()->get_width();
    r.h = w->get_window()->get_height();
    return r;
}


// The address has no listener. The program starts unconnected, keeps the write, autobalance and
// table controls out of the toolbar, and offers only the address row in settings. It writes
// nothing to standard output and nothing to the file.
TEST_F(gui_fixture, WithoutAConnectionTheToolbarIsEmptyAndNothingIsSaved) {
    // Nothing listens on this address.
    const std::string cfg = "[server]\nip=127.0.3.9\n";
    write_config(cfg);
    // The module table is global: cleared, so no module from an earlier case looks like a rack.
    std::memset(rack_modules, 0, sizeof rack_modules);
    script_for_run = [](int) {
        return std::vector<step>{
            wait_for("window up", [] { return win()->get_visible() && !log_first_line().empty(); }),
            act("not connected layout",
                [] {
                    EXPECT_EQ(session().not_connected, 1);
                    EXPECT_EQ(log_first_line().rfind("Device: ", 0), std::string::npos) << log_first_line();
                    ASSERT_NE(win()->start_stop_button.get(), nullptr);
                    // The start/stop button exists but has no parent, so it is not placed in the
                    // toolbar, and it is insensitive.
                    EXPECT_EQ(win()->start_stop_button.get()->get_parent(), nullptr);
                    EXPECT_FALSE(win()->start_stop_button.get()->get_sensitive());
                    EXPECT_EQ(win()->autobalance_button, nullptr);
                    EXPECT_EQ(win()->write_toggle, nullptr);
                    EXPECT_EQ(win()->file_settings_button, nullptr);
                    EXPECT_EQ(win()->table_mode_list, nullptr);
                    EXPECT_EQ(win()->info_label->get_text(), "127.0.3.9");
                    EXPECT_EQ(status_caption(), "Server IP: ");
                    EXPECT_EQ(log_frame_title(), "Log:");
                    EXPECT_EQ(settings_ui()->divisor_text, nullptr);
                }),
            open_modal("settings open", open_settings, settings_dialog),
            act("only the address row",
                [] {
                    EXPECT_EQ(settings_ui()->ip_text->get_text(), "127.0.3.9");
                    EXPECT_FALSE(error_label_shown(settings_ui()->invalid_ip_label));
                    // Cancel hides the dialog, and the next step waits for that before closing.
                    settings_dialog()->response(Gtk::RESPONSE_CANCEL);
                }),
            wait_for("settings closed", [] { return !settings_dialog()->get_visible(); }),
            act("close", [] { win()->close(); }),
        };
    };
    std::string out;
    EXPECT_EQ(run_program({}, &out), 0);
    EXPECT_EQ(out, "");
    // One run, so exactly one connecting text.
    EXPECT_EQ(connecting_texts, std::vector<std::string>{"Connecting to 127.0.3.9, please wait..."});
    // Byte for byte the file written above: an unconnected run saves nothing back, not even its
    // placement.
    EXPECT_EQ(read_config(), cfg);
}

// Two simulated racks. The first is the default rack; the second reports hardware version 2 and
// has empty slots from 2 on. Run 0 goes through start, stop, writing, both dialogs and finally a
// new address, which restarts the program into run 1 on the second rack.
TEST_F(gui_fixture, ConnectedWindowControlsDialogsAndRestart) {
    rack_sim::server first, second;
    std::string error;
    ASSERT_TRUE(first.start(sim_config("127.0.3.7"), &error)) << error;
    rack_sim::config c2 = sim_config("127.0.3.8");
    c2.hw = 2;
    for (int s = 2; s < rack_sim::SLOTS; ++s) c2.slots[s] = rack_sim::slot_spec{};  // no bridge module
    ASSERT_TRUE(second.start(c2, &error)) << error;
    // Channel 0 of slot 0 is saved to file: the write controls are live.
    write_config("[server]\nip=127.0.3.7\n[table]\nmode=2\n[clock]\ndiv=480\n[module_0]\ntype=10\nsave=1\n");

    // Static, because the step lambdas capture nothing and still need the servers and the values
    // shared between steps. They are assigned again each time the test runs.
    static rack_sim::server* sim = nullptr;
    static rack_sim::server* sim2 = nullptr;
    sim = &first;
    sim2 = &second;
    static int new_divisor = 0;
    static int placed_w = 0, placed_h = 0;

    script_for_run = [](int run) {
        if (run == 0)
            return std::vector<step>{
                wait_for("window up", [] { return win()->get_visible() && !log_first_line().empty(); }),
                act("title, log and toolbar",
                    [] {
                        // The title is the program name and version followed by the library
                        // version the rack code reports.
                        EXPECT_EQ(win()->get_title(), std::string("tavo_osc v1.7 (libtavo v") + rack_version + ")");
                        EXPECT_EQ(log_first_line().rfind("Device: DI_VIDI_v3", 0), 0u) << log_all();
                        EXPECT_NE(log_all().find("\n slot 2: tavo85"), std::string::npos) << log_all();
                        EXPECT_EQ(log_frame_title(), "Log:");
                        EXPECT_EQ(status_caption(), "Sampling rate: \nServer IP:");
                        ASSERT_NE(win()->start_stop_button.get()->get_parent(), nullptr);
                        EXPECT_TRUE(win()->start_stop_button.get()->get_sensitive());
                        EXPECT_EQ(icon_of(win()->start_stop_button.get()), "media-playback-start");
                        EXPECT_EQ(tip_of(win()->start_stop_button.get()), "Start");
                        EXPECT_EQ(accessible_name(win()->start_stop_button.get()), "Start");
                        ASSERT_NE(win()->autobalance_button, nullptr);
                        EXPECT_EQ(tip_of(win()->autobalance_button), "tavo85 autobalance");
                        EXPECT_EQ(accessible_name(win()->autobalance_button), "tavo85 autobalance");
                        EXPECT_EQ(icon_of(win()->autobalance_button), "view-refresh");
                        ASSERT_NE(win()->write_toggle, nullptr);
                        EXPECT_EQ(tip_of(win()->write_toggle), "Write data to file");
                        EXPECT_EQ(accessible_name(win()->write_toggle), "Write data to file");
                        EXPECT_EQ(accessible_name(win()->table_mode_list), "Table values");
                        EXPECT_EQ(accessible_name(win()->log_text), "Log");
                        EXPECT_FALSE(win()->write_toggle->get_active());
                        // Module 0 is stored with save=1, which sets bit 0 of the mask and makes
                        // the write controls sensitive.
                        EXPECT_EQ(save_module_mask(), 1u);
                        EXPECT_TRUE(win()->write_toggle->get_sensitive());
                        ASSERT_NE(win()->file_settings_button, nullptr);
                        EXPECT_TRUE(win()->file_settings_button->get_sensitive());
                        EXPECT_EQ(win()->table_mode_list->get_active_text(), "max");
                        EXPECT_EQ(win()->info_label->get_text(), "100 kHz\n127.0.3.7");  // 48 MHz / 480
                        EXPECT_TRUE(win()->change_button->get_sensitive());
                    }),
                act("start", [] { win()->start_stop_button.get()->clicked(); }),
                wait_for("samples flow",
                         [] {
                             // Samples flow once the simulator counts the rack as running and any
                             // channel accumulator holds at least one sample.
                             if (!sim->get_counters().running) return false;
                             for (auto& a : sampling().channel_acc)
                                 for (auto& e : a.channels)
                                     if (e.count > 0) return true;
                             return false;
                         }),
                act("running controls",
                    [] {
                        EXPECT_EQ(icon_of(win()->start_stop_button.get()), "media-playback-stop");
                        EXPECT_EQ(tip_of(win()->start_stop_button.get()), "Stop");
                        EXPECT_EQ(accessible_name(win()->start_stop_button.get()), "Stop");
                        EXPECT_FALSE(win()->change_button->get_sensitive());
                        EXPECT_FALSE(win()->autobalance_button->get_sensitive());
                        // Taken while the rack runs. The end of the test checks that the file
                        // exists.
                        save_screenshot("main_window.png");
                    }),
                act("stop", [] { win()->start_stop_button.get()->clicked(); }),
                wait_for("rack stopped", [] { return !sim->get_counters().running; }),
                act("stopped controls",
                    [] {
                        EXPECT_EQ(icon_of(win()->start_stop_button.get()), "media-playback-start");
                        EXPECT_EQ(tip_of(win()->start_stop_button.get()), "Start");
                        EXPECT_TRUE(win()->change_button->get_sensitive());
                    }),
                act("write toggle on a stopped rack",
                    [] {
                        // Turning writing on with the rack stopped starts acquisition too. The
                        // button then offers Stop, and File settings locks while writing is on.
                        win()->write_toggle->clicked();
                        EXPECT_EQ(acquisition().acquiring, 1);
                        EXPECT_EQ(tip_of(win()->start_stop_button.get()), "Stop");
                        EXPECT_TRUE(win()->write_toggle->get_active());
                        EXPECT_EQ(tip_of(win()->write_toggle), "Stop write");
                        EXPECT_EQ(accessible_name(win()->write_toggle), "Stop write");
                        EXPECT_FALSE(win()->file_settings_button->get_sensitive());
                    }),
                wait_for("writing from the start marker", [] { return recorder().write_state == write_phase::writing; }),
                act("write toggle off",
                    [] {
                        EXPECT_NE(log_all().find("\nWrite started"), std::string::npos) << log_all();
                        // Turning writing off sets the recorder to idle at once, but acquisition
                        // keeps running. By then exactly one .tav recording exists in the working
                        // directory.
                        win()->write_toggle->clicked();
                        EXPECT_EQ(recorder().write_state, write_phase::idle);
                        EXPECT_FALSE(win()->write_toggle->get_active());
                        EXPECT_EQ(tip_of(win()->write_toggle), "Write data to file");
                        EXPECT_TRUE(win()->write_toggle->get_sensitive());
                        EXPECT_TRUE(win()->file_settings_button->get_sensitive());
                        EXPECT_EQ(acquisition().acquiring, 1);
                        int recordings = 0;
                        for (const auto& f : fs::directory_iterator(".")) recordings += f.path().extension() == ".tav";
                        EXPECT_EQ(recordings, 1);
                        // Stops the rack, because the Change button is insensitive while it runs.
                        win()->start_stop_button.get()->clicked();
                    }),
                wait_for("rack stopped again", [] { return !sim->get_counters().running; }),
                open_modal("settings open", open_settings, settings_dialog),
                act("bad divisor",
                    [] {
                        ASSERT_NE(settings_ui()->divisor_text, nullptr);
                        // The dialog's border is the column's margin and nothing more.
                        Gtk::Widget* column = settings_ui()->divisor_text->get_parent();
                        int x = -1, y = -1;
                        column->translate_coordinates(*settings_dialog(), 0, 0, x, y);
                        // The column sits 6 pixels in and 2 down, and the dialog is 4 pixels
                        // taller than the column, so 2 are above it and 2 below.
                        EXPECT_EQ(x, 6);
                        EXPECT_EQ(y, 2);
                        EXPECT_EQ(settings_dialog()->get_allocated_height(), column->get_allocated_height() + 4);
                        EXPECT_EQ(settings_ui()->divisor_text->get_text(), std::to_string(rack_settings().clock_divisor));
                        EXPECT_EQ(settings_ui()->ip_text->get_text(), "127.0.3.7");
                        EXPECT_FALSE(error_label_shown(settings_ui()->invalid_divisor_label));
                        // One below the rack's minimum: Apply shows only the divisor error and
                        // leaves the dialog open.
                        settings_ui()->divisor_text->set_text(std::to_string(rack_clock_limits().min_divisor - 1));
                        settings_ui()->set_apply_button->clicked();
                        EXPECT_TRUE(error_label_shown(settings_ui()->invalid_divisor_label));
                        EXPECT_FALSE(error_label_shown(settings_ui()->invalid_ip_label));
                        EXPECT_TRUE(settings_dialog()->get_visible());
                        // Only digits reach the divisor text.
                        settings_ui()->divisor_text->set_text("");
                        // insert_text runs through the same filter as typing. "1a2" and a leading
                        // "0" are both refused, and the text stays empty.
                        int pos = 0;
                        settings_ui()->divisor_text->insert_text("1a2", 3, pos);
                        EXPECT_EQ(settings_ui()->divisor_text->get_text(), "");
                        settings_ui()->divisor_text->insert_text("0", 1, pos);
                        EXPECT_EQ(settings_ui()->divisor_text->get_text(), "");
                    }),
                act("bad address",
                    [] {
                        // 960 is a valid divisor, but the octet 300 makes the address invalid.
                        // Apply refuses both, and the divisor in force does not become 960.
                        new_divisor = 960;
                        settings_ui()->divisor_text->set_text(std::to_string(new_divisor));
                        settings_ui()->ip_text->set_text("127.0.1.300");
                        settings_ui()->set_apply_button->clicked();
                        EXPECT_TRUE(error_label_shown(settings_ui()->invalid_ip_label));
                        EXPECT_TRUE(settings_dialog()->get_visible());
                        EXPECT_NE(rack_settings().clock_divisor, new_divisor);
                    }),
                act("new divisor", [] {
                        // With the address back as it was, only the divisor changes, so Apply
                        // closes and retitles without a restart.
                        settings_ui()->ip_text->set_text("127.0.3.7");
                        settings_ui()->set_apply_button->clicked();
                    }),
                wait_for("settings closed", [] { return !settings_dialog()->get_visible(); }),
                act("status row retitled",
                    [] {
                        EXPECT_EQ(rack_settings().clock_divisor, new_divisor);
                        // No restart was requested: a new divisor alone does not need one.
                        EXPECT_EQ(session().restart_requested, 0);
                        EXPECT_EQ(win()->info_label->get_text(), "50 kHz\n127.0.3.7");  // 48 MHz / 960
                    }),
                open_modal("settings reopen", open_settings, settings_dialog),
                act("labels hidden again",
                    [] {
                        // Reopening clears the errors left by the earlier refusals and shows the
                        // divisor now in force.
                        EXPECT_FALSE(error_label_shown(settings_ui()->invalid_divisor_label));
                        EXPECT_FALSE(error_label_shown(settings_ui()->invalid_ip_label));
                        EXPECT_EQ(settings_ui()->divisor_text->get_text(), std::to_string(new_divisor));
                        settings_dialog()->response(Gtk::RESPONSE_CANCEL);
                    }),
                wait_for("settings closed", [] { return !settings_dialog()->get_visible(); }),
                open_modal("file settings open", open_file_settings, file_settings_dialog),
                act("duration spin",
                    [] {
                        // Spinning steps 0.01 from the typed text. 0.005 goes to 0.015 and then
                        // 0.025, a step back from 0.005 floors at 0, and 1e20 comes back as
                        // "1e+20".
                        EXPECT_EQ(file_ui()->duration_spin->get_text(), "0");
                        file_ui()->duration_spin->set_text("0.005");
                        file_ui()->duration_spin->spin(Gtk::SPIN_STEP_FORWARD, 1);
                        EXPECT_EQ(file_ui()->duration_spin->get_text(), "0.015");
                        file_ui()->duration_spin->spin(Gtk::SPIN_STEP_FORWARD, 1);
                        EXPECT_EQ(file_ui()->duration_spin->get_text(), "0.025");
                        file_ui()->duration_spin->set_text("0.005");
                        file_ui()->duration_spin->spin(Gtk::SPIN_STEP_BACKWARD, 1);
                        EXPECT_EQ(file_ui()->duration_spin->get_text(), "0");
                        file_ui()->duration_spin->set_text("1e20");
                        file_ui()->duration_spin->spin(Gtk::SPIN_STEP_FORWARD, 1);
                        EXPECT_EQ(file_ui()->duration_spin->get_text(), "1e+20");
                        file_ui()->duration_spin->set_text("2.5");
                        // List index 1 shows up below as write_trigger_mode 2.
                        file_ui()->write_start_list->set_active(1);
                        file_ui()->file_set_apply_button->clicked();
                    }),
                wait_for("file settings closed", [] { return !file_settings_dialog()->get_visible(); }),
                act("file settings applied",
                    [] {
                        EXPECT_EQ(recorder().write_duration, 2.5);
                        EXPECT_EQ(int(recorder().write_trigger_mode), 2);
                        // The size now, which the window must have again after the restart.
                        win()->get_size(placed_w, placed_h);
                    }),
                open_modal("settings for restart", open_settings, settings_dialog),
                act("new address", [] {
                        // A new address asks for a restart, and run 1's script takes over on the
                        // second rack.
                        settings_ui()->ip_text->set_text("127.0.3.8");
                        settings_ui()->set_apply_button->clicked();
                    }),
            };
        return std::vector<step>{
            wait_for("second window up", [] { return win()->get_visible() && !log_first_line().empty(); }),
            act("reconnected",
                [] {
                    // The second rack reports hardware version 2 and has exactly one connection.
                    // The first rack no longer has a client.
                    EXPECT_EQ(log_first_line().rfind("Device: DI_VIDI_v2", 0), 0u) << log_all();
                    EXPECT_EQ(sim2->get_counters().connections, 1u);
                    EXPECT_FALSE(sim->get_counters().client_connected);
                    // No autobalance button: the second rack's slots from 2 on are empty, where
                    // the first rack had its tavo85 module.
                    EXPECT_EQ(win()->autobalance_button, nullptr);
                    ASSERT_NE(win()->write_toggle, nullptr);
                    EXPECT_NE(std::string(win()->info_label->get_text()).find("\n127.0.3.8"), std::string::npos);
                    int w = 0, h = 0;
                    win()->get_size(w, h);
                    // The size measured in run 0 is carried across the restart.
                    EXPECT_EQ(w, placed_w);
                    EXPECT_EQ(h, placed_h);
                }),
            act("close", [] { win()->close(); }),
        };
    };
    std::string out;
    EXPECT_EQ(run_program({"-d"}, &out), 0);
    // The restart prints one line, and nothing else reaches standard output.
    EXPECT_EQ(out, "Restarted\n");
    EXPECT_EQ(current_run >= 1, true);
    EXPECT_EQ(connecting_texts, (std::vector<std::string>{"Connecting to 127.0.3.7, please wait...",
                                                          "Connecting to 127.0.3.8, please wait..."}));
    const std::string cfg = read_config();
    // The new address and a placement section were saved at the end.
    EXPECT_NE(cfg.find("ip=127.0.3.8"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("[placement]"), std::string::npos) << cfg;
    // The second rack (hardware version 2) has no external sync input: it ran with Manual
    // start, and the edge chosen on the first rack stays stored for the next one with it.
    EXPECT_NE(cfg.find("[file]\ntime=2.5\nmode=2"), std::string::npos) << cfg;
    // Module 1 is saved with type 17, the module the default rack lists in slot 1.
    EXPECT_NE(cfg.find("[module_1]\ntype=17"), std::string::npos) << cfg;
    EXPECT_TRUE(fs::exists(fs::path(ARTIFACT_DIR) / "main_window.png"));
    first.stop();
    second.stop();
}

// What the user types as the write duration is what Apply takes, whichever way the
// text is committed; the "+" and "-" panels move it by 0.01 s.
TEST_F(gui_fixture, FileSettingsDurationIsTakenAsTyped) {
    rack_sim::server sim;
    std::string error;
    ASSERT_TRUE(sim.start(sim_config("127.0.3.5"), &error)) << error;
    // save=1 on module 0 makes File settings sensitive, so the button can be clicked.
    write_config("[server]\nip=127.0.3.5\n[module_0]\ntype=10\nsave=1\n");
    // Opens the dialog with a click on "File settings", as the user does.
    auto open = [](const char* name) {
        // The click happens in an idle callback, so this step returns before the modal dialog's
        // own loop starts. The step completes once the dialog is visible.
        return step{name, [opened = std::make_shared<bool>(false)] {
                        if (!*opened) {
                            *opened = true;
                            Glib::signal_idle().connect_once([] { win()->file_settings_button->clicked(); });
                        }
                        return file_settings_dialog() && file_settings_dialog()->get_visible();
                    }};
    };
    auto closed = [](const char* name) {
        return wait_for(name, [] { return !file_settings_dialog()->get_visible(); });
    };
    // Captures open and closed by reference. They stay alive because the script only runs inside
    // run_program below.
    script_for_run = [&](int) {
        return std::vector<step>{
            wait_for("window up", [] { return win()->get_visible() && !log_first_line().empty(); }),
            open("open for Apply"),
            act("typed 3, Apply",
                [] {
                    file_ui()->duration_spin->set_text("3");
                    file_ui()->file_set_apply_button->clicked();
                }),
            closed("closed by Apply"),
            act("3 taken", [] { EXPECT_EQ(recorder().write_duration, 3.0); }),
            open("open for Enter"),
            act("typed 7, Enter", [] {
                file_ui()->duration_spin->set_text("7");
                file_ui()->duration_spin->activate();  // Enter presses the default button, Apply
            }),
            closed("closed by Enter"),
            act("7 taken", [] { EXPECT_EQ(recorder().write_duration, 7.0); }),
            open("open for the other paths"),
            act("update and focus change keep the text",
                [] {
                    file_ui()->duration_spin->set_text("5");
                    // update() must leave "5" as typed, not reformat it.
                    file_ui()->duration_spin->update();
                    EXPECT_EQ(file_ui()->duration_spin->get_text(), "5");
                    file_ui()->duration_spin->grab_focus();
                    file_ui()->duration_spin->set_text("6");
                    file_ui()->write_start_list->grab_focus();  // focus leaves: GTK commits the text
                    // Lets GTK handle the focus change, which commits the text, before the check.
                    pump();
                    EXPECT_EQ(file_ui()->duration_spin->get_text(), "6");
                }),
            act("plus and minus clicks",
                [] {
                    file_ui()->duration_spin->set_text("5");
                    // A real pointer click on the plus or minus panel. 5 goes to 5.01 and back to
                    // 5, minus from 0.005 floors at 0, and a step forward from 0 gives 0.01.
                    gui_pointer::click_spin_panel(file_ui()->duration_spin, true);
                    EXPECT_EQ(file_ui()->duration_spin->get_text(), "5.01");
                    gui_pointer::click_spin_panel(file_ui()->duration_spin, false);
                    EXPECT_EQ(file_ui()->duration_spin->get_text(), "5");
                    file_ui()->duration_spin->set_text("0.005");
                    gui_pointer::click_spin_panel(file_ui()->duration_spin, false);
                    EXPECT_EQ(file_ui()->duration_spin->get_text(), "0");
                    file_ui()->duration_spin->spin(Gtk::SPIN_STEP_FORWARD, 1);
                    EXPECT_EQ(file_ui()->duration_spin->get_text(), "0.01");
                }),
            act("typed -4",
                [] {
                    file_ui()->duration_spin->set_text("-4");
                    file_ui()->file_set_apply_button->clicked();
                }),
            closed("closed again"),
            act("-4 taken as no limit, then close",
                [] {
                    // A negative limit would end every recording at its first sample.
                    EXPECT_EQ(recorder().write_duration, 0.0);
                    win()->close();
                }),
        };
    };
    std::string out;
    EXPECT_EQ(run_program({}, &out), 0);
    // The -4 was stored as 0.
    EXPECT_NE(read_config().find("[file]\ntime=0"), std::string::npos) << read_config();
    sim.stop();
}

// A hand-edited file: a window far off and far too wide, a channel count the rack
// cannot scan. The window opens on the screen; the log says what was ignored, after
// the device listing; a long line wraps in the log.
TEST_F(gui_fixture, StoredValuesAreCheckedAtStart) {
    rack_sim::server sim;
    std::string error;
    ASSERT_TRUE(sim.start(sim_config("127.0.3.6"), &error)) << error;
    // Out of range: x 30000, width 100000, 3 channels where the module has 16, table mode 7 and
    // file mode 9.
    write_config(
        "[server]\nip=127.0.3.6\n[module_0]\ntype=10\nn_channels=3\n[table]\nmode=7\n[file]\nmode=9\n"
        "[placement]\nX=30000\nY=-500\nWidth=100000\nHeight=600\nMaximized=0\n");
    static screen_rect placed{};
    script_for_run = [](int) {
        return std::vector<step>{
            wait_for("window up", [] { return win()->get_visible() && !log_first_line().empty(); }),
            act("on the screen, ignored count logged",
                [] {
                    placed = window_rect(win());
                    // The screen is taken as 1280 by 1024, and the window must lie wholly inside
                    // it.
                    EXPECT_GE(placed.x, 0);
                    EXPECT_GE(placed.y, 0);
                    EXPECT_LE(placed.x + placed.w, 1280);
                    EXPECT_LE(placed.y + placed.h, 1024);
                    EXPECT_EQ(log_first_line().rfind("Device: DI_VIDI_v3", 0), 0u) << log_all();
                    EXPECT_NE(log_all().find("\nSlot 0: stored channel count 3 ignored, 16 channels active"),
                              std::string::npos)
                        << log_all();
                    // The module keeps the rack's 16 channels, not the stored 3.
                    EXPECT_EQ(rack_modules[0].n_channels, 16);
                    // A table mode of 2 or more is max: the list and the table agree on it.
                    EXPECT_EQ(data_table().table_mode, table_mode_t::max);
                    EXPECT_EQ(std::string(win()->table_mode_list->get_active_text()), "max");
                    // A write-start mode outside the list: Manual, shown and in force.
                    EXPECT_EQ(int(recorder().write_trigger_mode), 1);
                    EXPECT_EQ(std::string(file_ui()->write_start_list->get_active_text()), "Manual");
                }),
            act("a long line wraps",
                [] {
                    // 3000 characters with no break. Once wrapped, the last line is more than
                    // three first-line heights tall, and the window does not widen.
                    log_printf("%s", std::string(3000, 'w').c_str());
                    pump();
                    auto buf = win()->log_text->get_buffer();
                    int y = 0, height = 0;
                    win()->log_text->get_line_yrange(buf->get_iter_at_line(buf->get_line_count() - 1), y, height);
                    Gdk::Rectangle first;
                    win()->log_text->get_iter_location(buf->begin(), first);
                    EXPECT_GT(height, 3 * first.get_height());
                    EXPECT_EQ(window_rect(win()).w, placed.w);
                }),
            act("close", [] { win()->close(); }),
        };
    };
    std::string out;
    EXPECT_EQ(run_program({}, &out), 0);
    const std::string cfg = read_config();
    const size_t at = cfg.find("Width=");
    ASSERT_NE(at, std::string::npos) << cfg;
    // The width saved at exit fits the 1280 screen, and the channel count saved is the rack's.
    EXPECT_LE(std::stoi(cfg.substr(at + 6)), 1280) << cfg;
    EXPECT_NE(cfg.find("[module_0]\ntype=10\nn_channels=16"), std::string::npos) << cfg;
    sim.stop();
}

// A stored size below the window's own (saved with a smaller rack or smaller fonts): the
// window keeps its laid-out size, and that size is what must fit on the screen.
TEST_F(gui_fixture, AStoredSizeBelowTheWindowsOwnStillLeavesItOnTheScreen) {
    rack_sim::server sim;
    std::string error;
    ASSERT_TRUE(sim.start(sim_config("127.0.3.43"), &error)) << error;
    // With y at 600, any window over 424 high would pass the 1024 bottom. With x at 1000, any
    // window over 280 wide would pass the 1280 right edge.
    const char* const placements[] = {
        "X=100\nY=600\nWidth=900\nHeight=300\n",
        "X=1000\nY=10\nWidth=200\nHeight=900\n",
    };
    for (const char* placement : placements) {
        SCOPED_TRACE(placement);
        write_config(std::string("[server]\nip=127.0.3.43\n[placement]\n") + placement + "Maximized=0\n");
        // script_for_run is read again at each run start, so this iteration's script is the one
        // played.
        script_for_run = [](int) {
            return std::vector<step>{
                wait_for("window up", [] { return win()->get_visible() && !log_first_line().empty(); }),
                act("on the screen, then close",
                    [] {
                        const screen_rect r = window_rect(win());
                        EXPECT_GE(r.x, 0);
                        EXPECT_GE(r.y, 0);
                        EXPECT_LE(r.x + r.w, 1280) << r.x << " + " << r.w;
                        EXPECT_LE(r.y + r.h, 1024) << r.y << " + " << r.h;
                        win()->close();
                    }),
            };
        };
        std::string out;
        EXPECT_EQ(run_program({}, &out), 0);
    }
    sim.stop();
}

// The rack's own texts are bytes: a module whose serial memory was never written
// (0xFF) or an identification in another encoding still shows in the log, every other
// character as it came.
TEST_F(gui_fixture, TheDeviceListingShowsWhateverBytesTheRackSends) {
    rack_sim::server sim;
    rack_sim::config c = sim_config("127.0.3.42");
    // A lone 0xE9 is not valid UTF-8, so the log shows U+FFFD in its place.
    c.ident = "DI_VIDI_v3.0 Caf\xE9";
    // Thirteen 0xFF bytes for slot 1's serial number. The log's serial starts with U+FFFD.
    c.slots[1].serial = std::string(13, '\xFF');
    std::string error;
    ASSERT_TRUE(sim.start(c, &error)) << error;
    write_config("[server]\nip=127.0.3.42\n");
    script_for_run = [](int) {
        return std::vector<step>{
            // The listing is logged before the main loop runs.
            wait_for("window up", [] { return win()->get_visible(); }),
            act("listing shown",
                [] {
                    const std::string log = log_all();
                    EXPECT_EQ(log.rfind("Device: DI_VIDI_v3.0 Caf\uFFFD\n slot 0: tavo", 0), 0u) << log;
                    EXPECT_NE(log.find("\n slot 1: tavo17, s/n \uFFFD"), std::string::npos) << log;
                    win()->close();
                }),
        };
    };
    std::string out;
    EXPECT_EQ(run_program({}, &out), 0);
    sim.stop();
}

// A configuration file the program cannot write (a read-only install, a full disk):
// what the user set in a run still holds after the restart that a new address asks
// for. The new address above all: connecting again to the old one would leave no way
// to change servers.
TEST_F(gui_fixture, ARestartKeepsTheSettingsOfTheRunWhenTheFileCannotBeWritten) {
    rack_sim::server first, second;
    std::string error;
    ASSERT_TRUE(first.start(sim_config("127.0.3.40"), &error)) << error;
    ASSERT_TRUE(second.start(sim_config("127.0.3.41"), &error)) << error;
    static rack_sim::server* sim2 = nullptr;
    sim2 = &second;
    // What a run holds once its window is up: a restart leaves nothing of the old run.
    static std::vector<std::pair<int, int>> windows_and_descriptors;
    windows_and_descriptors.clear();
    // The file as written. This run can never replace it, so it must read back unchanged.
    const std::string cfg = "[server]\nip=127.0.3.40\n[clock]\ndiv=480\n";
    write_config(cfg);
    script_for_run = [](int run) {
        if (run == 0)
            return std::vector<step>{
                wait_for("window up", [] { return win()->get_visible() && !log_first_line().empty(); }),
                act("count", [] { windows_and_descriptors.push_back(run_resources()); }),
                open_modal("settings open", open_settings, settings_dialog),
                act("new divisor and address",
                    [] {
                        settings_ui()->divisor_text->set_text("960");
                        settings_ui()->ip_text->set_text("127.0.3.41");
                        settings_ui()->ip_text->activate();  // Enter presses Apply
                    }),
            };
        return std::vector<step>{
            wait_for("second window up", [] { return win()->get_visible() && !log_first_line().empty(); }),
            act("the new server, the new divisor",
                [] {
                    EXPECT_EQ(sim2->get_counters().connections, 1u);
                    // The divisor 960 from run 0 holds in run 1 (48 MHz / 960 = 50 kHz), and so
                    // does the new address, though neither reached the file.
                    EXPECT_EQ(std::string(win()->info_label->get_text()), "50 kHz\n127.0.3.41");
                    windows_and_descriptors.push_back(run_resources());
                    win()->close();
                }),
        };
    };
    // No file of this process may grow past the size of a few lines: far less than the
    // settings the program would save. (Standard output stays uncaptured: a pipe has no
    // such limit, a capture file would.)
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // A write past the limit raises SIGXFSZ, which would end the process. With the signal ignored,
    // the write fails instead.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    // A soft limit of 64 bytes. The hard limit stays, so the old soft limit can be restored.
    rlimit small{64, old.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int status = run_program({}, nullptr);
    // Limit and handler are restored before any check, so the checks and later cases write freely.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(current_run, 1);
    EXPECT_EQ(read_config(), cfg);
    ASSERT_EQ(windows_and_descriptors.size(), 2u);
    // Run 1 holds as many windows and descriptors as run 0, so the restart released what the first
    // run had opened.
    EXPECT_EQ(windows_and_descriptors[1], windows_and_descriptors[0]) << "windows, descriptors";
    first.stop();
    second.stop();
}

}  // namespace


// googletest takes its own flags out of argv, then runs every registered case.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
