// A scripted user for tests of the GUI under a virtual display: steps played one after
// the other from the main loop while the program runs in the test's process, and a
// fixture that runs the program loop in a fresh working directory.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/hooks.h"
#include "core/session.h"
#include "rack_sim.h"
#include "sampling/control.h"
#include "shell/gui.h"
#include "shell/view_options.h"

namespace gui_script {

using namespace app;
namespace fs = std::filesystem;

struct step {
    std::string name;
    std::function<bool()> done;  // true when the step is complete; polled
};

inline int current_run = -1;

// The window of the run under way, and its dialogs' controls; null between runs.
inline main_window* win() { return run_window(); }
inline settings_dialog_widgets* settings_ui() { return win() ? win()->settings.get() : nullptr; }
inline file_settings_widgets* file_ui() { return win() ? win()->file_settings.get() : nullptr; }
inline Gtk::Dialog* settings_dialog() { return settings_ui() ? settings_ui()->dialog.get() : nullptr; }
inline Gtk::Dialog* file_settings_dialog() { return file_ui() ? file_ui()->dialog.get() : nullptr; }
// What "Change" and "File settings" do.
inline void open_settings() {
    if (settings_ui()) change_cb(*settings_ui());
}
inline void open_file_settings() {
    if (file_ui()) file_settings_cb(*file_ui());
}
inline std::vector<std::string> connecting_texts;
inline std::function<std::vector<step>(int run)> script_for_run;

// Plays the steps one after the other; a step that does not complete within its
// bounded wait fails the case and closes the window.
inline void play(std::vector<step> steps) {
    struct player {
        std::vector<step> steps;
        size_t next = 0;
        int run;
        std::chrono::steady_clock::time_point deadline;
    };
    auto p = std::make_shared<player>(player{std::move(steps), 0, current_run, {}});
    p->deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    Glib::signal_timeout().connect(
        [p] {
            if (p->run != current_run || !win()) return false;
            while (p->next < p->steps.size()) {
                if (!p->steps[p->next].done()) {
                    if (std::chrono::steady_clock::now() < p->deadline) return true;
                    ADD_FAILURE() << "step did not complete: " << p->steps[p->next].name;
                    for (Gtk::Window* w : Gtk::Window::list_toplevels())
                        if (auto* d = dynamic_cast<Gtk::Dialog*>(w); d && d->get_visible())
                            d->response(Gtk::RESPONSE_CANCEL);
                    win()->close();
                    return false;
                }
                ++p->next;
                p->deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
            }
            return false;
        },
        20);
}

inline void on_run_started(int) {
    ++current_run;
    if (script_for_run) play(script_for_run(current_run));
}

inline void on_connecting(Gtk::Window*, const std::string& text) { connecting_texts.push_back(text); }

// Does fn once and completes.
inline step act(const std::string& name, std::function<void()> fn) {
    return {name, [fn] {
                fn();
                return true;
            }};
}
inline step wait_for(const std::string& name, std::function<bool()> cond) { return {name, cond}; }
// Lets the program run on for a while.
inline step pause(const std::string& name, int ms) {
    return {name, [ms, until = std::make_shared<std::chrono::steady_clock::time_point>()] {
                if (*until == std::chrono::steady_clock::time_point{})
                    *until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
                return std::chrono::steady_clock::now() >= *until;
            }};
}
// Opens a modal dialog as a click would, without blocking the script.
inline step open_modal(const std::string& name, void (*open)(), Gtk::Dialog* (*dialog)()) {
    return {name, [open, dialog, opened = std::make_shared<bool>(false)] {
                if (!*opened) {
                    *opened = true;
                    Glib::signal_idle().connect_once([open] { open(); });
                }
                return dialog() && dialog()->get_visible();
            }};
}

// Handles what is pending, bounded: a source that is always ready would never let a
// plain loop end.
inline void pump() {
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
}

// Clicks with the real pointer (through the X server) at a point of the screen; GTK's
// own handling runs once the main loop gets to the events. A step that clicks must
// return before a modal dialog the click opens can run.
inline void click_screen(int x, int y, int button = 1) {
    // (--sync would wait forever when the pointer is already there.)
    const std::string cmd = "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " sleep 0.05 click " +
                            std::to_string(button);
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

inline void save_screenshot(const std::string& name) {
    auto gdk_window = win()->get_window();
    ASSERT_TRUE(gdk_window);
    auto shot = Gdk::Pixbuf::create(gdk_window, 0, 0, gdk_window->get_width(), gdk_window->get_height());
    ASSERT_TRUE(shot);
    fs::create_directories(ARTIFACT_DIR);
    shot->save(std::string(ARTIFACT_DIR) + "/" + name, "png");
}

// ---- running the program ----------------------------------------------------------------------

struct gui_fixture : ::testing::Test {
    fs::path dir, home;
    std::string program;

    void SetUp() override {
        dir = fs::temp_directory_path() / ("tavo_gui_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Recordings go to the working directory.
        home = fs::current_path();
        fs::current_path(dir);
        program = (dir / "tavo_osc").string();
        connecting_texts.clear();
        current_run = -1;
        // Each case is a fresh start of the program.
        session_for_tests().not_connected = 0;
        acquisition_for_tests().acquiring = 0;
        gui_tests.run_started = on_run_started;
        gui_tests.connecting_shown = on_connecting;
    }
    void TearDown() override {
        script_for_run = nullptr;
        fs::current_path(home);
        fs::remove_all(dir);
    }
    void write_config(const std::string& text) { std::ofstream(program + ".cfg") << text; }
    std::string read_config() {
        std::ifstream in(program + ".cfg");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Runs the program loop; returns its exit status and what it wrote to standard output
    // (left uncaptured without `out`).
    int run_program(std::vector<std::string> args, std::string* out) {
        std::vector<char*> argv{program.data()};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (!out) return osc_main(int(argv.size() - 1), argv.data());
        testing::internal::CaptureStdout();
        int r = osc_main(int(argv.size() - 1), argv.data());
        *out = testing::internal::GetCapturedStdout();
        // Failures inside the run were reported while standard output was captured.
        if (HasFailure()) std::fputs(out->c_str(), stderr);
        return r;
    }
};

inline rack_sim::config sim_config(const char* address) {
    rack_sim::config c = rack_sim::default_rack();
    c.address = address;
    return c;
}

}  // namespace gui_script
