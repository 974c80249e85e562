"""End-to-end sessions: the real tavo_osc against a rack_sim process, driven through
the accessibility tree (AT-SPI, via dogtail) as a user of assistive technology would.

A test script builds a Session (a rack_sim on a 127.0.3.x address, tavo_osc started in
a temporary directory with a prepared configuration), finds controls by their
accessible names, clicks them, reads texts, and leaves everything stopped even when it
fails. Run it under dbus-run-session and Xvfb, with GTK_MODULES=gail:atk-bridge (see
tests/e2e/CMakeLists.txt).
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

os.environ.setdefault("GTK_MODULES", "gail:atk-bridge")
os.environ["NO_AT_BRIDGE"] = "0"

from dogtail import config as dogtail_config  # noqa: E402
from dogtail import tree  # noqa: E402

dogtail_config.searchShowingOnly = False
dogtail_config.defaultDelay = 0.05
dogtail_config.actionDelay = 0.05
dogtail_config.searchCutoffCount = 3
dogtail_config.searchBackoffDuration = 0.2
dogtail_config.logDebugToStdOut = False
dogtail_config.logDebugToFile = False


def arguments():
    p = argparse.ArgumentParser()
    p.add_argument("--osc", required=True, help="the tavo_osc executable")
    p.add_argument("--sim", required=True, help="the rack_sim executable")
    p.add_argument("--artifacts", default=None, help="where screenshots go")
    p.add_argument("--tav-dump", default=None, help="the recording-file reader (tests/app/recording/tav_dump)")
    p.add_argument("--tav-check", default=None,
                   help="the recording checker against rack_sim's packet records (tests/app/recording/tav_check)")
    return p.parse_args()


class Failure(AssertionError):
    pass


def _die_with_parent():
    """In a child before exec: end it when the test process goes, however it goes."""
    import ctypes
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def end_process(proc):
    """Ends a child that is still running: politely first, then for sure."""
    if proc is None or proc.poll() is not None:
        return
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def wait_for(what, predicate, timeout=15.0, interval=0.1):
    """Polls predicate until it is true; fails naming `what` after timeout seconds."""
    deadline = time.monotonic() + timeout
    last_error = None
    while time.monotonic() < deadline:
        try:
            value = predicate()
            if value:
                return value
        except Failure:
            raise
        except Exception as e:  # a node that went away while it was read
            last_error = e
        time.sleep(interval)
    raise Failure("timed out waiting for %s%s" % (what, " (%s)" % last_error if last_error else ""))


def check(condition, message):
    if not condition:
        raise Failure(message)


class RackSim:
    """A rack_sim process serving one address."""

    def __init__(self, executable, address, extra=()):
        self.executable = executable
        self.address = address
        self.extra = list(extra)
        self.proc = None

    def start(self):
        import socket

        def taken():
            with socket.socket() as s:
                s.settimeout(0.2)
                return s.connect_ex((self.address, 3666)) == 0
        # A server left over from elsewhere would pass for this one.
        check(not taken(), "%s:3666 is served by another process" % self.address)
        self.output = tempfile.TemporaryFile("w+")
        self.proc = subprocess.Popen([self.executable, "--address", self.address] + self.extra,
                                     stdout=self.output, stderr=subprocess.STDOUT, text=True,
                                     preexec_fn=_die_with_parent)
        # Serving once the control port takes connections.

        def listening():
            if self.proc.poll() is not None:
                self.output.seek(0)
                raise Failure("rack_sim ended: %s" % self.output.read())
            with socket.socket() as s:
                s.settimeout(0.2)
                return s.connect_ex((self.address, 3666)) == 0
        wait_for("rack_sim on %s" % self.address, listening, timeout=10)
        # That probe was a client: let the server see it gone before the program connects.
        time.sleep(0.2)
        return self

    def stop(self):
        end_process(self.proc)
        self.proc = None


def xdotool(*args):
    """Input as a user's, through the X server: pointer moves, clicks, keys, typing."""
    subprocess.run(["xdotool"] + list(args), check=True)
    time.sleep(0.1)


def pointer_click(node, at=0.5):
    """A click with the X pointer at the fraction `at` of the node's width, mid-height."""
    x, y, w, h = node.extents
    xdotool("mousemove", str(x + int(w * at)), str(y + h // 2), "click", "1")


def replace_text(node, text, at=0.2):
    """Replaces a text control's text as a user does: a click into it (left of a spin
    button's own buttons), everything selected and deleted, the new text typed."""
    pointer_click(node, at)
    xdotool("key", "ctrl+a", "BackSpace")
    xdotool("type", "--", text)


def main_x_windows(d):
    """The X windows of the program's main window (its title starts "tavo_osc v") on
    the display connection d."""
    net_name = d.intern_atom("_NET_WM_NAME")

    def windows(w):
        yield w
        for c in w.query_tree().children:
            yield from windows(c)
    for w in windows(d.screen().root):
        name = w.get_full_property(net_name, 0)
        title = name.value.decode("utf-8", "replace") if name else (w.get_wm_name() or "")
        if isinstance(title, str) and title.startswith("tavo_osc v"):
            yield w


def main_window_min_size():
    """The least size the program lets the main window have (its window-manager hints)."""
    from Xlib import display
    d = display.Display()
    try:
        for w in main_x_windows(d):
            hints = w.get_wm_normal_hints()
            if hints and hints.min_width > 0:
                return hints.min_width, hints.min_height
    finally:
        d.close()
    raise Failure("the main window names no minimum size")


def resize_main_window(width, height):
    """Moves the main window to 0,0 and resizes it, as a window manager would (there is
    none on the virtual display)."""
    from Xlib import display
    d = display.Display()
    done = False
    for w in main_x_windows(d):
        w.configure(x=0, y=0, width=width, height=height)
        done = True
    d.flush()
    d.close()
    check(done, "no main window to resize")


class Session:
    """tavo_osc in a temporary directory, with its configuration file and rack_sims."""

    def __init__(self, args, name, config_text, options=()):
        self.args = args
        self.name = name
        self.dir = tempfile.mkdtemp(prefix="tavo_e2e_%s_" % name)
        # The configuration file is named after the path the program was started by.
        self.program = os.path.join(self.dir, "tavo_osc")
        os.symlink(os.path.abspath(args.osc), self.program)
        with open(self.program + ".cfg", "w") as f:
            f.write(config_text)
        self.options = list(options)
        self.sims = []
        self.proc = None
        self.output = ""
        self._app = None

    # ---- life -----------------------------------------------------------------------
    def sim(self, address, extra=()):
        s = RackSim(self.args.sim, address, extra)
        self.sims.append(s)
        return s.start()

    def start(self):
        self.out_file = open(os.path.join(self.dir, "stdout.txt"), "w+")
        self.proc = subprocess.Popen([self.program] + self.options, cwd=self.dir, stdout=self.out_file,
                                     stderr=subprocess.STDOUT, preexec_fn=_die_with_parent)
        return self

    def stdout(self):
        self.out_file.flush()
        with open(os.path.join(self.dir, "stdout.txt")) as f:
            return f.read()

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def stream_port(self):
        """The UDP port the program receives the sample stream on: of its sockets, the one
        bound at or above the rack's port."""
        inodes = set()
        fd_dir = "/proc/%d/fd" % self.proc.pid
        for fd in os.listdir(fd_dir):
            try:
                link = os.readlink(os.path.join(fd_dir, fd))
            except OSError:
                continue
            if link.startswith("socket:["):
                inodes.add(link[len("socket:["):-1])
        with open("/proc/%d/net/udp" % self.proc.pid) as f:
            next(f)
            for line in f:
                fields = line.split()
                port = int(fields[1].split(":")[1], 16)
                if fields[9] in inodes and 3666 <= port < 3666 + 64:
                    return port
        raise Failure("tavo_osc has no stream socket")

    def recording(self):
        """The path of the one recording in the working directory."""
        import glob
        files = glob.glob(os.path.join(self.dir, "*.tav"))
        check(len(files) == 1, "recordings: %s" % files)
        return files[0]

    def close_window(self):
        """Closes the main window as a window manager's close button does (the
        WM_DELETE_WINDOW message); returns the program's exit status."""
        from Xlib import X, display, protocol
        d = display.Display()
        delete = d.intern_atom("WM_DELETE_WINDOW")
        protocols = d.intern_atom("WM_PROTOCOLS")
        sent = False
        for w in main_x_windows(d):
            event = protocol.event.ClientMessage(window=w, client_type=protocols,
                                                 data=(32, [delete, X.CurrentTime, 0, 0, 0]))
            w.send_event(event)
            sent = True
        d.flush()
        d.close()
        check(sent, "no main window to close")
        try:
            return self.proc.wait(10)
        except subprocess.TimeoutExpired:
            raise Failure("tavo_osc did not end after its window was closed")

    def stop(self):
        end_process(self.proc)
        for s in self.sims:
            s.stop()

    def __enter__(self):
        return self

    def __exit__(self, kind, value, tb):
        if kind is not None:
            try:
                self.screenshot("failure")
            except Exception:
                pass
            sys.stderr.write("--- tavo_osc output ---\n%s\n" % self.stdout() if self.proc else "")
            if self.alive():
                try:
                    sys.stderr.write("--- log ---\n%s\n" % self.log())
                except Exception:
                    pass
            elif self.proc:
                sys.stderr.write("--- tavo_osc ended with status %s ---\n" % self.proc.returncode)
        self.stop()
        output = self.stdout() if self.proc else ""
        shutil.rmtree(self.dir, ignore_errors=True)
        # The toolkit's reports of a control or accessible used after it was destroyed
        # fail the test that made them, whatever else it checked.
        critical = [line for line in output.splitlines() if "CRITICAL" in line]
        if kind is None and critical:
            raise Failure("tavo_osc printed %d CRITICAL lines, the first: %s" % (len(critical), critical[0]))
        return False

    # ---- the accessibility tree ---------------------------------------------------------
    def app(self):
        """The running program's application node (found again after a restart)."""
        def find():
            check(self.alive(), "tavo_osc ended: %s" % self.stdout())
            for a in tree.root.applications():
                try:
                    if a.name == "tavo_osc" and a.children:
                        return a
                except Exception:
                    continue
            return None
        self._app = wait_for("the tavo_osc application", find)
        return self._app

    def main_window(self):
        return wait_for("the main window", lambda: self._frame("tavo_osc v"))

    def _frame(self, title_start):
        for w in self.app().children:
            if w.roleName == "frame" and w.name.startswith(title_start) and w.showing:
                return w
        return None

    def control(self, name, role=None, within=None):
        """The control with this accessible name (and role), in the main window unless
        `within` names another window node."""
        where = within or self.main_window()

        def find():
            for n in where.findChildren(lambda x: x.name == name and (role is None or x.roleName == role)):
                if n.showing:
                    return n
            return None
        return wait_for("control %r%s" % (name, " (%s)" % role if role else ""), find)

    def dialog(self, contains_control):
        """The open dialog that holds a control of this name."""
        def find():
            for w in self.app().children:
                if w.roleName in ("dialog", "frame") and w.showing and not w.name.startswith("tavo_osc v"):
                    if w.findChildren(lambda x: x.name == contains_control, showingOnly=False):
                        return w
            return None
        return wait_for("a dialog with %r" % contains_control, find)

    def click(self, name, role=None, within=None):
        node = self.control(name, role, within)
        wait_for("%r to be active" % name, lambda: node.sensitive)
        node.doActionNamed("click")
        return node

    def log(self):
        return self.control("Log", "text").text

    def choose(self, name, item, within=None):
        """Picks `item` from the drop-down list `name` with the pointer: a click opens
        the list, a click on the item chooses it."""
        combo = self.control(name, "combo box", within)
        wait_for("%r to be active" % name, lambda: combo.sensitive)
        combo.click()

        def find():
            for n in self.app().findChildren(lambda x: x.roleName == "menu item" and x.name == item):
                if n.showing:
                    return n
            return None
        wait_for("the item %r of %r" % (item, name), find).click()
        wait_for("%r to show %r" % (name, item), lambda: combo.name == item or self._combo_text(combo) == item)

    @staticmethod
    def _combo_text(combo):
        try:
            sel = combo.querySelection()
            return sel.getSelectedChild(0).name if sel.nSelectedChildren else None
        except Exception:
            return None

    # ---- the data table: one line per module, a column per channel ------------------------
    def table(self):
        return self.control("Data table", "table")

    def table_cell(self, slot, channel):
        """The cell of a module channel: the line whose row header is the slot number,
        column channel + 1 (column 0 holds the slot numbers)."""
        t = self.table().queryTable()
        for r in range(t.nRows):
            h = t.getRowHeader(r)
            if h is not None and h.name == str(slot):
                return t.getAccessibleAt(r, channel + 1)
        raise Failure("the table has no line for slot %d" % slot)

    def table_text(self, slot, channel):
        return self.table_cell(slot, channel).name

    def table_value(self, slot, channel):
        """The number a value cell shows, or None for "----" and other texts."""
        try:
            return float(self.table_text(slot, channel).split()[0])
        except (ValueError, IndexError):
            return None

    def wait_log(self, text, timeout=15):
        return wait_for("%r in the log" % text, lambda: text in self.log(), timeout)

    def screenshot(self, name):
        if not self.args.artifacts:
            return None
        os.makedirs(self.args.artifacts, exist_ok=True)
        path = os.path.join(self.args.artifacts, "%s_%s.png" % (self.name, name))
        subprocess.run(["import", "-window", "root", path], check=False, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        return path


def check_recording(args, recording, packets):
    """What tests/app/recording/tav_check finds of a recording of every channel against the packets
    rack_sim recorded: a dict of its figures; fails when a block stands where it was not
    sent or the file ends inside a packet."""
    check(args.tav_check, "--tav-check is needed")
    out = subprocess.run([args.tav_check, recording, packets], capture_output=True, text=True)
    figures = {}
    for line in out.stdout.splitlines():
        key, value = line.split(None, 1)
        figures[key] = int(value, 0) if key != "error" else value
    check(out.returncode == 0, "the recording is not what was sent, where it was sent: %s" % out.stdout)
    return figures


def run(test):
    """Runs test(args); exit status 0 when it passed."""
    args = arguments()
    try:
        test(args)
    except Failure as e:
        sys.stderr.write("FAILED: %s\n" % e)
        sys.exit(1)
    print("passed")
