// The log: a read-only text in a frame titled "Log:", fed by log_printf.
#include "core/hooks.h"
#include "shell/gui.h"
#include "widgets/layout.h"

namespace app {

namespace {

void log_append(const char* text) {
    main_window* w = run_window();
    Gtk::TextView* log_text = w ? w->log_text : nullptr;
    if (!log_text) return;
    auto buf = log_text->get_buffer();
    if (buf->size() > 0) buf->insert(buf->end(), "\n");
    buf->insert(buf->end(), text);
    auto last = buf->get_iter_at_line(buf->get_line_count() - 1);
    buf->place_cursor(last);
    log_text->scroll_to(buf->get_insert());
}

}  // namespace

Gtk::Widget* build_log_frame(main_window& w) {
    auto* frame = Gtk::manage(new Gtk::Frame("Log:"));
    auto* scroll = Gtk::manage(new Gtk::ScrolledWindow());
    Gtk::TextView* log_text = Gtk::manage(new Gtk::TextView());
    w.log_text = log_text;
    // The log goes with its window, after the run has let go of the window.
    g_signal_connect(log_text->gobj(), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { shell.log_append = nullptr; }),
                     nullptr);
    log_text->set_editable(false);
    log_text->set_cursor_visible(false);
    // A long message (a refusal with its reason, the device listing) stays readable in
    // a narrow window.
    log_text->set_wrap_mode(Gtk::WRAP_WORD_CHAR);
    set_accessible_name(log_text, "Log");
    scroll->add(*log_text);
    // A scrolled window asks for little more than a scroll bar's height and the window
    // opens at its natural size: unless something beside the log gives the row height,
    // the log would open two lines high.
    scroll->set_min_content_height(100);
    scroll->set_hexpand(true);
    scroll->set_vexpand(true);
    // The child's offset inside the frame: it moves the log right and down.
    scroll->set_margin_start(2);
    scroll->set_margin_top(1);
    frame->add(*scroll);
    frame->set_vexpand(true);
    shell.log_append = log_append;
    return frame;
}

}  // namespace app
