// main's loop: one run of the GUI after the other while a restart is requested.
#include <glib-unix.h>

#include <csignal>
#include <cstdio>

#include "core/app_state.h"
#include "core/cmdline.h"
#include "shell/dialogs.h"
#include "shell/gui.h"
#include "shell/run.h"

namespace app {

gui_part_hooks gui_parts = {};
gui_test_hooks gui_tests = {};
gui_run* current_run = nullptr;
config_store* restart_config = nullptr;

namespace {

// Ends a run: every window of it goes, and with them the controls' handles.
void close_gui() {
    if (!current_run) return;
    current_run->main_timer.disconnect();
    destroy_settings_dialog();
    destroy_file_settings_dialog();
    shell = {};
    // The window's unmap handler runs while the window is destroyed: it must find no
    // run by then.
    gui_run* ending = current_run;
    current_run = nullptr;
    destroy_main_window();
    delete ending;
    // The file holds these settings only when it could be written (a read-only install
    // or a full disk would bring back the old server address and everything else).
    if (restart_requested == 1 && !not_connected)
        restart_config = app_config;
    else
        config_free(app_config);
    app_config = nullptr;
    // Let the windows' destruction reach the display before a restart builds new ones;
    // bounded, since a source that is always ready would never let this end.
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
}

// A terminating signal (Ctrl-C, kill, a terminal closed under the program) ends it as
// the window's close box does, so that a recording is finished with its header and
// the settings are saved. Seen while no main loop runs (during start-up), it ends the
// program as soon as the start-up is done.
int stop_signalled = 0;

gboolean on_stop_signal(gpointer) {
    stop_signalled = 1;
    restart_requested = 0;
    if (current_run && current_run->loop && current_run->loop->is_running()) {
        if (main_dialog) {
            main_close_cb(main_dialog);
            main_dialog->hide();
        }
        // An open dialog runs a loop of its own inside the main one, which would keep
        // the program going until somebody closed the dialog.
        for (Gtk::Window* w : Gtk::Window::list_toplevels())
            if (auto* d = dynamic_cast<Gtk::Dialog*>(w); d && d->get_visible()) d->response(Gtk::RESPONSE_CANCEL);
        current_run->loop->quit();
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

int osc_main(int argc, char** argv) {
    if (parse_command_line(argc, argv) != 0) {
        std::printf("%s\n", usage_text);
        std::fflush(stdout);
        return 1;
    }
    static bool toolkit_open = false;
    static int runs = 0;
    for (;;) {
        restart_requested = 0;
        if (!toolkit_open) {
            // Only the program path goes to GTK: the options were all ours.
            int gtk_argc = 1;
            char** gtk_argv = argv;
            if (!gtk_init_check(&gtk_argc, &gtk_argv)) {
                std::printf("Cannot open GUI\n");
                std::fflush(stdout);
                return 1;
            }
            Gtk::Main::init_gtkmm_internals();
            toolkit_open = true;
            for (int sig : {SIGINT, SIGTERM, SIGHUP}) g_unix_signal_add(sig, on_stop_signal, nullptr);
        }
        int r = app_init(argv[0], TIMER_MS, &sample_ring, RING_ENTRIES, debug_enabled);
        if (r == 0) {
            log_printf("%s", rack_error);
            // What was logged before the log existed (during rack_init) follows the
            // device listing, which stays the first line.
            log_show_pending();
            ring_read_index = rack_get_write_pos() & RING_MASK;
            if (gui_tests.run_started) gui_tests.run_started(runs);
            ++runs;
            if (stop_signalled)
                main_close_cb(main_dialog);
            else
                current_run->loop->run();
        } else {
            std::printf("Cannot init GUI\n");
            std::fflush(stdout);
        }
        close_gui();
        rack_close();
        sample_ring = nullptr;
        raw_ring = 0;
        if (restart_requested == 1 && !stop_signalled) {
            std::printf("Restarted\n");
            std::fflush(stdout);
            continue;
        }
        return r;
    }
}

}  // namespace app
