"""Choices stored for a newer rack survive a run on an older one. The program runs on a
rack with an external sync input, with the trigger on "Ext.", recordings started by the
sync input's rising edge and a hand-edited table mode of 3 (max, as is any value of 2 or
more); then Change -> Apply moves it to a rack without the input (hardware version 2).
There the trigger source list offers no "Ext." and triggers automatically, so the
oscilloscope draws (it waited for edges that never came), and recordings start manually.
Closing the window saves the stored choices as they were, for the next rack that has
the input; the older rack once turned them into auto and Manual for good."""
from fft_ui import list_items, saved_config, shown_item
from harness import Session, check, replace_text, run, wait_for
from test_osc_trace import plot_pixels, trace_rows

NEW_RACK = "127.0.13.40"
OLD_RACK = "127.0.13.41"
CONFIG = ("[server]\nip=%s\n[module_0]\ntype=12\n[osc_channel_1]\nmodule=0\nchannel=0\n"
          "[osc_trigger]\nchannel=4\n[file]\nmode=2\n[table]\nmode=3\n" % NEW_RACK)


def test(args):
    with Session(args, "old_rack_restart", CONFIG) as s:
        rack = ["--module", "0:12", "--signal", "0:0:sine=2@50"]
        s.sim(NEW_RACK, rack)
        s.sim(OLD_RACK, ["--hw", "2"] + rack)
        s.start()
        s.wait_log("Device: DI_VIDI_v3")
        check(shown_item(s, "Trigger source") == "Ext.", "the trigger source shows %r" % shown_item(s, "Trigger source"))
        check(shown_item(s, "Table values") == "max", "a stored table mode 3 shows %r" % shown_item(s, "Table values"))

        s.click("Change", "push button")
        dialog = s.dialog("Server IP")
        replace_text(s.control("Server IP", "text", within=dialog), OLD_RACK)
        s.click("Apply", "push button", within=dialog)
        wait_for("the restart", lambda: "Restarted" in s.stdout())
        wait_for("the run on the older rack", lambda: s.log().startswith("Device: DI_VIDI_v2"))
        sources = list_items(s, "Trigger source")
        check(sources == ["auto", "Ch.1", "Ch.2", "Ch.3", "Ch.4"], "the trigger source list offers %r" % sources)
        check(shown_item(s, "Trigger source") == "auto", "the trigger source shows %r" % shown_item(s, "Trigger source"))
        check(shown_item(s, "Table values") == "max", "after the restart %r" % shown_item(s, "Table values"))

        plot = s.control("Oscilloscope", "chart")
        s.click("Start", "push button")
        s.control("Stop", "push button")
        wait_for("the trace drawn", lambda: sum(r is not None for r in trace_rows(plot_pixels(plot)))
                 > 0.9 * len(plot_pixels(plot)[0]), timeout=10, interval=0.5)
        s.screenshot("drawn")
        s.click("Stop", "push button")
        check(s.close_window() == 0, "exit status after closing the window")
        saved = saved_config(s)
        check(saved.get("server", "ip") == OLD_RACK, "saved address %s" % saved.get("server", "ip"))
        check(saved.get("osc_trigger", "channel") == "4", "saved trigger source %s" % saved.get("osc_trigger", "channel"))
        check(saved.get("file", "mode") == "2", "saved write-start mode %s" % saved.get("file", "mode"))
        check(saved.get("table", "mode") == "2", "saved table mode %s" % saved.get("table", "mode"))


if __name__ == "__main__":
    run(test)
