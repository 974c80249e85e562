"""A screen reader's view of controls that went away. A client reads a dialog's text
controls, the dialog closes (the channel settings dialog is destroyed at once, the
settings dialogs with the window at a restart), and the client, or the bridge's cache,
asks about them again while the bridge still holds them. The program must answer as
for any control that is gone, without a CRITICAL of the toolkit; it printed hundreds
of them in bursts after dialogs and restarts."""
import time

from harness import Session, check, replace_text, run, wait_for

ADDRESS = "127.0.17.11"
NEW_ADDRESS = "127.0.17.12"
# Slot 3 holds a bridge module, whose channel dialog has a spin button.
CONFIG = "[server]\nip=%s\n" % ADDRESS


def a11y_bus():
    from gi.repository import Gio, GLib
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                GLib.VariantType("(s)"), 0, -1, None).unpack()[0]
    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    return Gio.DBusConnection.new_for_address_sync(address, flags, None, None)


def cached_items(pid):
    """What the program's bridge answers to a client that loads its cache in bulk (as
    screen readers do), found by the program's process id."""
    from gi.repository import GLib
    bus = a11y_bus()
    names = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                          None, None, 0, -1, None).unpack()[0]
    for name in names:
        if not name.startswith(":"):
            continue
        try:
            owner = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)), None, 0, -1,
                                  None).unpack()[0]
        except Exception:
            continue
        if owner == pid:
            reply = bus.call_sync(name, "/org/a11y/atspi/cache", "org.a11y.atspi.Cache", "GetItems", None, None, 0,
                                  20000, None)
            return len(reply.unpack()[0])
    raise AssertionError("tavo_osc is not on the accessibility bus")


def read_again(nodes):
    """What a screen reader asks of an object it was told about: its states and name."""
    for n in nodes:
        try:
            n.getState().getStates()
            n.name
        except Exception:
            pass  # an object the bridge no longer knows


def criticals(s):
    return [line for line in s.stdout().splitlines() if "CRITICAL" in line]


def test(args):
    with Session(args, "a11y_client", CONFIG) as s:
        s.sim(ADDRESS, ["--module", "0:12", "--module", "3:85:1"])
        s.sim(NEW_ADDRESS, ["--module", "0:12"])
        s.start()
        s.wait_log("Device: DI_VIDI_v3")

        s.table_cell(3, 0).click()
        dialog = s.dialog("Potentiometer")
        potentiometer = s.control("Potentiometer", "spin button", within=dialog)
        read_again([potentiometer])
        s.click("Cancel", "push button", within=dialog)
        wait_for("the channel dialog to close", lambda: not dialog.showing)
        time.sleep(0.3)
        read_again([potentiometer])
        cached_items(s.proc.pid)
        check(not criticals(s), "after the channel dialog: %s" % criticals(s)[:3])

        s.click("File settings", "push button")
        dialog = s.dialog("Write start")
        duration = s.control("Write duration in seconds", "spin button", within=dialog)
        read_again([duration])
        s.click("Cancel", "push button", within=dialog)

        s.click("Change", "push button")
        dialog = s.dialog("Server IP")
        ip = s.control("Server IP", "text", within=dialog)
        replace_text(ip, NEW_ADDRESS)
        read_again([ip])
        offset = s.control("Ch.1 Offset", "spin button")
        s.click("Apply", "push button", within=dialog)
        wait_for("the restart", lambda: "Restarted" in s.stdout())
        wait_for("the new run", lambda: s.log().startswith("Device: DI_VIDI_v3"))
        read_again([duration, ip, offset])
        cached_items(s.proc.pid)
        check(not criticals(s), "after the restart: %s" % criticals(s)[:3])
        check(s.close_window() == 0, "exit status after closing the window")


if __name__ == "__main__":
    run(test)
