"""The window on a 1024x768 screen (the virtual display is that size). With a title bar
and a desktop panel 1024x720 is left for the window's content: the window can be made
that small, with the demo's rack and with eight modules (the data table's lines
scroll), and at that size and at its least size every control lies on the screen,
the trigger's source, level and edge among them. The oscilloscope's lists open whole
on the screen, so that their last items can be chosen."""
import time

from harness import (Session, check, main_window_min_size, pointer_click, resize_main_window, run, wait_for,
                     xdotool)

SCREEN = (1024, 768)
CONTENT = (1024, 720)
ADDRESS = "127.0.17.13"
# Trace 1 on slot 1's first channel, the trigger on it: every list of the view is active.
CONFIG = "[server]\nip=%s\n[osc_channel_1]\nmodule=1\nchannel=0\n[osc_trigger]\nchannel=0\n" % ADDRESS
EIGHT_MODULES = ["--module", "0:10:2", "--module", "1:17", "--module", "2:85:1", "--module", "3:34",
                 "--module", "4:12", "--module", "5:16", "--module", "6:11", "--module", "7:15"]
RACKS = [("demo rack", []), ("eight modules", EIGHT_MODULES)]
# What a user reaches; a table's cells scroll and are not looked at one by one.
CONTROLS = ("push button", "toggle button", "check box", "combo box", "spin button", "text", "table", "chart",
            "label")
MUST_SHOW = ["Trigger source", "Trigger level", "Trigger edge", "Time/div", "Position", "Ch.4 Find zero",
             "FFT points", "X offset", "Ch.4 Clear sum", "Change", "Data table", "Log"]
LISTS = ["Time/div", "Trigger source", "Ch.1 V/div"]


def off_screen(s, width, height):
    """The controls that do not lie wholly within width x height from the top-left
    corner (where the window is), and the names of MUST_SHOW not found showing."""
    outside, seen = [], set()
    for n in s.main_window().findChildren(lambda x: x.roleName in CONTROLS):
        if not n.showing:
            continue
        x, y, w, h = n.extents
        seen.add(n.name)
        if x < 0 or y < 0 or x + w > width or y + h > height:
            outside.append("%s %r at %d,%d %dx%d" % (n.roleName, n.name, x, y, w, h))
    return outside, [name for name in MUST_SHOW if name not in seen]


def test(args):
    for rack, modules in RACKS:
        with Session(args, "screen_fit", CONFIG) as s:
            s.sim(ADDRESS, modules)
            s.start()
            s.wait_log("Device: DI_VIDI_v3.0")
            least = main_window_min_size()
            check(least[0] <= CONTENT[0] and least[1] <= CONTENT[1],
                  "%s: the window cannot be made smaller than %dx%d" % (rack, least[0], least[1]))
            for size in (CONTENT, least):
                resize_main_window(*size)
                wait_for("the window at %dx%d" % size, lambda: tuple(s.main_window().extents[2:]) == size)
                time.sleep(0.5)
                s.screenshot("%s_%dx%d" % (rack.replace(" ", "_"), size[0], size[1]))
                outside, missing = off_screen(s, *size)
                check(not outside and not missing, "%s at %dx%d: beyond the window %s, not showing %s"
                      % (rack, size[0], size[1], outside, missing))

            resize_main_window(*CONTENT)
            wait_for("the window at %dx%d" % CONTENT, lambda: tuple(s.main_window().extents[2:]) == CONTENT)
            for name in LISTS:
                combo = s.control(name, "combo box")
                pointer_click(combo)

                def opened():
                    items = [n for n in combo.findChildren(lambda x: x.roleName == "menu item")]
                    return items if items and all(n.showing for n in items) else None
                items = wait_for("the list %r open" % name, opened)
                time.sleep(0.3)
                s.screenshot("%s_%s_open" % (rack.replace(" ", "_"), name.replace("/", "").replace(" ", "_")))
                cut = [n.name for n in items
                       if n.extents[1] < 0 or n.extents[1] + n.extents[3] > SCREEN[1] or n.extents[3] <= 0]
                check(not cut, "%s: %r opens with %s off the screen" % (rack, name, cut))
                last = items[-1]
                pointer_click(last)
                wait_for("%r to show its last item %r" % (name, last.name),
                         lambda: combo.name == last.name or s._combo_text(combo) == last.name)
                xdotool("key", "Escape")  # nothing open any more; harmless
            check(s.close_window() == 0, "exit status after closing the window")


if __name__ == "__main__":
    run(test)
