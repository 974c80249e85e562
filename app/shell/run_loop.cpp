// main's loop: one run of the GUI after the other while a restart is requested.
#include <glib-unix.h>

#include <csignal>
#include <cstdio>

#include "core/cmdline.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/session.h"
#include "rack.h"
#include "sampling/samples.h"
#include "shell/gui.h"
#include "shell/view_options.h"
#include "shell/run.h"
#include "widgets/entry_accessible.h"

namespace app {


namespace {

gui_run* run_now = nullptr;
// Between a connected run and the restart that follows it: the settings that run
// stored, which the next run starts from instead of reading the file again.
config_store* restart_config = nullptr;

// Ends a run: every window of it goes, and with them the controls.
void close_gui() {
    if (!run_now) return;
    run_now->main_timer.disconnect();
    shell = {};
    // The window's unmap handler runs while the window is destroyed: it must find no
    // run by then.
    gui_run* ending = run_now;
    run_now = nullptr;
    ending->window.reset();
    // The file holds these settings only when it could be written (a read-only install
    // or a full disk would bring back the old server address and everything else).
    if (session().restart_requested == 1 && !session().not_connected)
        restart_config = ending->config;
    else
        config_free(ending->config);
    delete ending;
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
    request_restart(false);
    if (run_now && run_now->loop && run_now->loop->is_running()) {
        if (main_window* w = run_window()) {
            main_close_cb(w);
            w->hide();
        }
        // An open dialog runs a loop of its own inside the main one, which would keep
        // the program going until somebody closed the dialog.
        for (Gtk::Window* w : Gtk::Window::list_toplevels())
            if (auto* d = dynamic_cast<Gtk::Dialog*>(w); d && d->get_visible()) d->response(Gtk::RESPONSE_CANCEL);
        run_now->loop->quit();
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

gui_run* current_run() { return run_now; }
main_window* run_window() { return run_now ? run_now->window.get() : nullptr; }

gui_run* begin_gui_run() {
    run_now = new gui_run;
    run_now->loop = Glib::MainLoop::create();
    return run_now;
}

config_store*& restart_config_slot() { return restart_config; }

int osc_main(int argc, char** argv) {
    command_line_options options;
    if (parse_command_line(argc, argv, &options) != 0) {
        std::printf("%s\n", usage_text);
        std::fflush(stdout);
        return 1;
    }
    set_command_line_options(options.debug, options.digits);
    static bool toolkit_open = false;
    static int runs = 0;
    for (;;) {
        request_restart(false);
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
            use_entry_accessibles();
            toolkit_open = true;
            for (int sig : {SIGINT, SIGTERM, SIGHUP}) g_unix_signal_add(sig, on_stop_signal, nullptr);
        }
        int r = app_init(argv[0], TIMER_MS, RING_ENTRIES);
        if (r == 0) {
            log_printf("%s", rack_error);
            // What was logged before the log existed (during rack_init) follows the
            // device listing, which stays the first line.
            log_show_pending();
            sampling_begin_run(sampling().sample_ring);
            if (gui_tests.run_started) gui_tests.run_started(runs);
            ++runs;
            if (stop_signalled)
                main_close_cb(run_window());
            else
                run_now->loop->run();
        } else {
            std::printf("Cannot init GUI\n");
            std::fflush(stdout);
        }
        close_gui();
        rack_close();
        sampling_end_run();
        end_run();
        if (session().restart_requested == 1 && !stop_signalled) {
            std::printf("Restarted\n");
            std::fflush(stdout);
            continue;
        }
        return r;
    }
}

}  // namespace app
