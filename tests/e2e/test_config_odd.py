"""A hand-edited configuration file with values outside their lists: every drop-down
list still shows the choice in force, as the oscilloscope's and spectrum's lists do
when they fall back to their defaults. A table mode of 7 left "Table values" blank,
and a write-start mode of 9 left "Write start" blank while a recording would wait
forever for a start event that mode names."""
from harness import Session, check, run
from fft_ui import shown_item

ADDRESS = "127.0.9.16"
CONFIG = ("[server]\nip=%s\n[table]\nmode=7\n[file]\nmode=9\n[osc_time]\ntimediv=99\n"
          "[osc_channel_1]\nattenuation=99\n[osc_trigger]\nchannel=17\n[fft]\npoints=99\nx_offset=-4\n" % ADDRESS)
MAIN_LISTS = ["Table values", "Time/div", "Ch.1 V/div", "Trigger source", "FFT points", "X offset"]


def test(args):
    with Session(args, "config_odd", CONFIG) as s:
        s.sim(ADDRESS)
        s.start()
        s.wait_log("Device: DI_VIDI_v3.0")
        blank = [name for name in MAIN_LISTS if shown_item(s, name) is None]
        s.click("File settings", "push button")
        dialog = s.dialog("Write start")
        mode = s.control("Write start", "combo box", within=dialog)
        if s._combo_text(mode) is None:
            blank.append("Write start")
        s.screenshot("lists")
        s.click("Cancel", "push button", within=dialog)
        check(not blank, "lists that show nothing: %s" % blank)
        check(s.close_window() == 0, "exit status after closing the window")


if __name__ == "__main__":
    run(test)
