"""Numbers the user reads are shown whole. An offset or a trigger level at its limit
("-10000" mV) fits in its spin text, and a spectrum's RMS text shows all of "RMS: %g",
exponent included: an RMS of some 1e-05 V read as "RMS: 1.234" would be off by five
decades. With -p 6 the data table's values fit their cells with room between
neighbours ("-0.024879" showed as "-0.02487", its neighbours running into it)."""

import pyatspi

from harness import Session, check, replace_text, run, wait_for, xdotool

ADDRESS = "127.0.9.12"
DIGITS_ADDRESS = "127.0.17.15"
# Slot 0: 32 channels (the table's natural column widths, not stretched), the issue's
# value on channel 0 and a value with two digits before the point on channel 1.
DIGITS_SIM = ["--module", "0:10:1", "--signal", "0:0:dc=-0.024879", "--signal", "0:1:dc=-10.1"]
# Slot 0 channel 0 in its finest range (+-0.16 V) with a few microvolts on it, on trace 1;
# slot 1 on trace 2, the trigger source.
CONFIG = ("[server]\nip=%s\n[module_0]\ntype=10\nranges_0=3\n[osc_channel_1]\nmodule=0\nchannel=0\n"
          "[osc_channel_2]\nmodule=1\nchannel=0\n[osc_trigger]\nchannel=1\n" % ADDRESS)


def hidden_characters(node):
    """The characters of a text control that lie outside the control on the screen (a
    spin text's own buttons are inside it: see the caret's use below)."""
    t = node.queryText()
    x, y, w, h = node.extents
    hidden = []
    for i in range(t.characterCount):
        cx, cy, cw, ch = t.getCharacterExtents(i, pyatspi.DESKTOP_COORDS)
        if cx < x or cx + cw > x + w:
            hidden.append(t.getText(i, i + 1))
    return "".join(hidden)


def beyond_cell(cell):
    """The characters of a table cell that do not lie inside it, a pixel clear of the
    lines between cells."""
    t = cell.queryText()
    x, y, w, h = cell.extents
    out = []
    for i in range(t.characterCount):
        cx, cy, cw, ch = t.getCharacterExtents(i, pyatspi.DESKTOP_COORDS)
        if cx < x + 1 or cx + cw > x + w - 1:
            out.append(t.getText(i, i + 1))
    return "".join(out)


def table_values_fit(args):
    with Session(args, "texts_fit_table", "[server]\nip=%s\n" % DIGITS_ADDRESS, options=["-p", "6"]) as s:
        s.sim(DIGITS_ADDRESS, DIGITS_SIM)
        s.start()
        s.wait_log("Device: DI_VIDI_v3.0")
        s.click("Start", "push button")
        wait_for("six decimals", lambda: s.table_value(0, 1) is not None and s.table_value(0, 1) < -10)
        s.screenshot("table_p6")
        cut = []
        for ch in range(4):
            cell = s.table_cell(0, ch)
            if beyond_cell(cell):
                cut.append("%r shows without %r" % (cell.name, beyond_cell(cell)))
        check(not cut, "with -p 6: " + "; ".join(cut))
        s.click("Stop", "push button")
        check(s.close_window() == 0, "exit status after closing the window")


def test(args):
    table_values_fit(args)
    with Session(args, "texts_fit", CONFIG) as s:
        s.sim(ADDRESS, ["--module", "0:10:2", "--module", "1:17", "--signal", "0:0:dc=0.0000123"])
        s.start()
        s.wait_log("Device: DI_VIDI_v3.0")
        s.click("Start", "push button")
        s.control("Stop", "push button")

        rms = s.control("Ch.1 RMS", "text")
        wait_for("an RMS value of trace 1", lambda: rms.text.startswith("RMS: "), timeout=20)
        s.screenshot("rms")
        check("e-0" in rms.text, "a few microvolts read %r" % rms.text)
        # Every text is looked at before the test fails, so that its message names them all.
        cut = []
        if hidden_characters(rms):
            cut.append("%r shows without %r" % (rms.text, hidden_characters(rms)))

        for name in ("Ch.1 Offset", "Trigger level"):
            spin = s.control(name, "spin button")
            wait_for("%r to be active" % name, lambda: spin.sensitive)
            replace_text(spin, "-99999")
            xdotool("key", "Return")
            wait_for("%r to be clamped" % name, lambda: spin.text == "-10000")
            # With the caret at the end, a text wider than its box scrolls its start out of
            # it to the left; one that fits stays where it is.
            xdotool("key", "End")
            s.screenshot(name.replace(" ", "_").replace(".", ""))
            if hidden_characters(spin):
                cut.append("%s: %r shows without %r" % (name, spin.text, hidden_characters(spin)))
        check(not cut, "; ".join(cut))

        s.click("Stop", "push button")
        check(s.close_window() == 0, "exit status after closing the window")


if __name__ == "__main__":
    run(test)
