// What the application's modal dialogs share: a fixed-size dialog with one column of
// controls, the Cancel/Apply row, red error labels, and the popup at the mouse.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>

namespace app {

// What a callback tells the toolkit: keep going, or close the window it runs in.
enum cb_result { CB_DEFAULT, CB_CLOSE };

// A dialog above `parent` (transient for it when there is one): modal, fixed size, no
// window-manager buttons; `column` receives its vertical box of controls
// ("MARGIN=6x2, GAP=4, ALIGNMENT=ACENTER").
std::unique_ptr<Gtk::Dialog> new_dialog(Gtk::Window* parent, Gtk::Box*& column);
// The "Cancel" / " " / "Apply" row at the bottom of the column; Cancel closes the
// dialog, Apply closes it when `apply` returns CB_CLOSE. Apply is the default button
// (Enter in a text that activates the default presses it). Returns the Apply button.
Gtk::Button* add_button_row(Gtk::Box* column, Gtk::Dialog* d, std::function<cb_result()> apply);
// A label appended to the column.
Gtk::Label* add_label(Gtk::Box* column, const char* text);
// A red label that keeps its space while hidden; hidden at first.
Gtk::Label* add_error_label(Gtk::Box* column, const char* text);
void show_error(Gtk::Label* l, bool on);
// "Invalid divisor" / "Invalid IP" is showing.
bool error_label_shown(const Gtk::Label* label);
// Runs the dialog modally at the mouse position until it closes.
void popup(Gtk::Dialog* d);

cb_result dialog_cancel_cb();

}  // namespace app
