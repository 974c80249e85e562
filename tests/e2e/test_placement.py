"""A stored window placement never puts the main window off the screen, also when the
stored size is smaller than the window can be made (a placement saved with a smaller
rack, or with smaller fonts): the window keeps its laid-out size, so it is the size the
window really has that must fit on the screen. The virtual display is 1280 x 1024."""
from harness import Session, check, run, wait_for

ADDRESS = "127.0.9.10"
SCREEN = (1280, 1024)

# name, stored placement: each leaves the window's real size partly beyond the screen
# when only the stored size is fitted.
CASES = [
    ("low and short", "X=100\nY=600\nWidth=900\nHeight=300\n"),
    ("right and narrow", "X=1000\nY=10\nWidth=200\nHeight=900\n"),
]


def test(args):
    for name, placement in CASES:
        config = "[server]\nip=%s\n[placement]\n%sMaximized=0\n" % (ADDRESS, placement)
        with Session(args, "placement", config) as s:
            s.sim(ADDRESS)
            s.start()
            s.wait_log("Device: DI_VIDI_v3.0")

            def placed():
                x, y, w, h = s.main_window().extents
                return (x, y, w, h) if w > 100 and h > 100 else None
            x, y, w, h = wait_for("the main window's size", placed)
            s.screenshot(name.replace(" ", "_"))
            check(x >= 0 and y >= 0 and x + w <= SCREEN[0] and y + h <= SCREEN[1],
                  "%s: the window lies at %d,%d with %dx%d, beyond the %dx%d screen"
                  % (name, x, y, w, h, SCREEN[0], SCREEN[1]))
            check(s.close_window() == 0, "exit status after closing the window")


if __name__ == "__main__":
    run(test)
