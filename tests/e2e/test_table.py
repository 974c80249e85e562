"""The data table as a user of assistive technology reads it: after Start the cells
show the means of what rack_sim was told to make; the "max" table values show each
range's full scale; a click on a cell opens the channel settings dialog, and a new range
applied there shows as the channel's new full scale."""
from harness import Session, check, run, wait_for

ADDRESS = "127.0.5.10"
# Slot 0: a type-12 module (8 channels, ranges +-10.24 V down to +-0.16 V); slot 3: a
# bridge module (16 channels, millivolts), whose output also depends on its balance.
SIGNALS = {(0, 0): 1.25, (0, 1): -3.5, (0, 2): 7.75, (0, 5): 0.4}


def test(args):
    sim_args = ["--module", "0:12", "--module", "3:85:1"]
    for (slot, ch), dc in SIGNALS.items():
        sim_args += ["--signal", "%d:%d:dc=%g" % (slot, ch, dc)]
    with Session(args, "table", "[server]\nip=%s\n" % ADDRESS) as s:
        s.sim(ADDRESS, sim_args)
        s.start()
        s.wait_log("Device: DI_VIDI_v3")
        t = s.table().queryTable()
        check(t.nColumns == 17, "%d columns" % t.nColumns)
        check(s.table_text(0, 0) == "----", "before Start: %r" % s.table_text(0, 0))
        check(s.table_text(0, 8) == " ", "a channel the module does not have: %r" % s.table_text(0, 8))

        s.click("Start", "push button")

        def close_to_signals():
            for (slot, ch), dc in SIGNALS.items():
                v = s.table_value(slot, ch)
                if v is None or abs(v - dc) > 0.01 * max(1.0, abs(dc)):
                    return False
            return True
        try:
            wait_for("the means of the signals", close_to_signals)
        except Exception:
            raise AssertionError("cells %s, made %s" % ({k: s.table_text(*k) for k in SIGNALS}, SIGNALS))
        check(s.table_text(0, 0) in ("1.250", "1.249", "1.251"), "three decimals: %r" % s.table_text(0, 0))

        s.choose("Table values", "max")
        wait_for("full scales", lambda: s.table_text(0, 0) == "10 V")
        check(s.table_text(3, 2) == "35 mV", "bridge full scale: %r" % s.table_text(3, 2))

        s.table_cell(0, 1).click()
        dialog = s.dialog("Range")
        s.choose("Range", "\u00b12.5 V", within=dialog)
        s.screenshot("channel_dialog")
        s.click("Apply", "push button", within=dialog)
        wait_for("the new full scale", lambda: s.table_text(0, 1) == "2.5 V")
        check(s.table_text(0, 0) == "10 V", "another channel changed: %r" % s.table_text(0, 0))

        s.choose("Table values", "data")
        wait_for("the channel's mean in its new range",
                 lambda: s.table_value(0, 1) is not None and abs(s.table_value(0, 1) + 2.56) < 0.02)
        s.click("Stop", "push button")
        check(s.close_window() == 0, "exit status after closing the window")


if __name__ == "__main__":
    run(test)
