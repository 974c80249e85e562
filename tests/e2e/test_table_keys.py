"""The data table for a keyboard user, in a fresh session: Tab brings the table the
keyboard with a value cell current (the first module's channel 0), the first Down
makes the next module's channel 0 current and Enter opens that channel's settings
dialog; Right moves along the line and Left never onto the slot's label. Assistive
technology is told which cell is current. (The first Down and Enter did nothing, the
slot's label being current.)"""
import pyatspi

from harness import Session, check, run, wait_for, xdotool

ADDRESS = "127.0.17.14"
# Lines for slots 0, 3 and 5.
MODULES = ["--module", "0:12", "--module", "3:85:1", "--module", "5:16"]


def current_cell(s):
    """(slot, channel) of the table cell that has the focus, or None."""
    t = s.table().queryTable()
    for n in s.table().findChildren(lambda x: x.roleName == "table cell"
                                    and x.getState().contains(pyatspi.STATE_FOCUSED)):
        i = n.getIndexInParent()
        row, column = t.getRowAtIndex(i), t.getColumnAtIndex(i)
        return int(t.getRowHeader(row).name), column - 1
    return None


def table_has_keyboard(s):
    return s.table().getState().contains(pyatspi.STATE_FOCUSED)


def test(args):
    with Session(args, "table_keys", "[server]\nip=%s\n" % ADDRESS) as s:
        s.sim(ADDRESS, MODULES)
        s.start()
        s.wait_log("Device: DI_VIDI_v3")
        # The keys go to the window under the pointer (there is no window manager).
        x, y, w, h = s.control("Log", "text").extents
        xdotool("mousemove", str(x + w // 2), str(y + h // 2))
        for _ in range(40):
            if table_has_keyboard(s):
                break
            xdotool("key", "Tab")
        check(table_has_keyboard(s), "Tab never brought the table the keyboard")
        check(current_cell(s) == (0, 0), "the current cell as the table takes the keyboard: %s"
              % (current_cell(s),))

        xdotool("key", "Down")
        wait_for("slot 3's channel 0 to be current", lambda: current_cell(s) == (3, 0))
        s.screenshot("current_cell")
        xdotool("key", "Return")
        dialog = s.dialog("Potentiometer")
        check(dialog.findChildren(lambda x: x.name.startswith("3-0 - tavo85")),
              "the dialog is not slot 3's channel 0")
        s.click("Cancel", "push button", within=dialog)
        wait_for("the dialog to close", lambda: not dialog.showing)

        xdotool("key", "Right")
        wait_for("channel 1 to be current", lambda: current_cell(s) == (3, 1))
        xdotool("key", "Left", "Left")
        wait_for("the keys handled", lambda: current_cell(s) == (3, 0))
        check(s.close_window() == 0, "exit status after closing the window")


if __name__ == "__main__":
    run(test)
