"""Harness of the wizard's GUI tests: a private X server (Xvfb) and session
bus, the wizard in a real window, driven and read through the
accessibility bridge (GTK's atk-bridge and pyatspi), screenshots with Pillow.

Every wait loops on its condition with a generous time limit, so a loaded
machine makes the tests slower, not flaky.
"""
import json
import os
import shutil
import signal
import stat
import subprocess
import tempfile
import time

WIZARD = os.environ.get("ZARVO_WIZARD", "")
ENGINE = os.environ.get("ZARVO_ENGINE", "")
HERE = os.path.dirname(os.path.abspath(__file__))
STANDIN = os.path.join(HERE, "standin_engine.py")
TIMEOUT = 60


def wait_for(cond, what, timeout=TIMEOUT, every=0.05):
    """Polls cond until it returns a true value, which is returned."""
    end = time.monotonic() + timeout
    last_error = None
    while time.monotonic() < end:
        try:
            v = cond()
            if v:
                return v
        except Exception as e:       # the accessible tree changes under us
            last_error = e
        time.sleep(every)
    raise AssertionError(f"timed out waiting for {what} (last error: {last_error!r})")


class Session:
    """One X server and one session bus for a test module."""

    def __init__(self, display=None):
        self.dir = tempfile.mkdtemp(prefix="zarvo-x-")
        os.chmod(self.dir, 0o755)
        self.xvfb = None
        if display:
            self.display = display
        else:
            self.start_x()
        # The accessibility bus puts its socket in the runtime folder (else one
        # fixed path in the home folder): a private one keeps test runs that
        # go on at the same time off each other's bus.
        self.runtime = os.path.join(self.dir, "run")
        os.mkdir(self.runtime, 0o700)
        os.environ["XDG_RUNTIME_DIR"] = self.runtime
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.address = self.bus.stdout.readline().decode().strip()
        os.environ["DISPLAY"] = self.display
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.address
        os.environ.pop("NO_AT_BRIDGE", None)
        import pyatspi                 # connects to the bus set above
        from gi.repository import Atspi
        # A loaded machine answers slowly: a call waits up to a minute for
        # the wizard's reply instead of failing after less than a second.
        Atspi.set_timeout(60000, 60000)
        self.atspi = pyatspi

    def start_x(self):
        r, w = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24",
                                      "-nolisten", "tcp", "-ac"], pass_fds=[w],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        with os.fdopen(r, "rb") as f:
            while not number.endswith(b"\n"):
                c = f.read(1)
                if not c:
                    raise RuntimeError("Xvfb did not start")
                number += c
        self.display = ":" + number.decode().strip()

    def close(self):
        for p in (self.bus, self.xvfb):
            if p is None:
                continue
            p.terminate()
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(self.dir, ignore_errors=True)

    def env(self, extra=None):
        env = {k: v for k, v in os.environ.items()
               if k not in ("TERM", "QXTERM", "ZARVOTRACE", "LANGUAGE", "LC_ALL", "LC_MESSAGES")}
        env.update(DISPLAY=self.display, DBUS_SESSION_BUS_ADDRESS=self.address,
                   XDG_RUNTIME_DIR=self.runtime,
                   GTK_MODULES="gail:atk-bridge", LANG="C")
        if extra:
            env.update(extra)
        return env

    def screenshot(self, path):
        """The whole screen as PNG."""
        from PIL import ImageGrab
        ImageGrab.grab(xdisplay=self.display).save(path)
        return path


class Wizard:
    """A copy of the wizard in a fresh folder with an engine beside it.

    engine: "standin" (the scripted stand-in), a path (copied as the engine)
    or None (no engine)."""

    def __init__(self, session, scenario=None, engine="standin", folder=None):
        self.s = session
        self.dir = folder or tempfile.mkdtemp(prefix="zarvo-wiz-")
        os.chmod(self.dir, 0o755)
        self.exe = os.path.join(self.dir, "MireloL")
        shutil.copy(WIZARD, self.exe)
        if engine == "standin":
            shutil.copy(STANDIN, os.path.join(self.dir, "zarvolin"))
        elif engine:
            shutil.copy(engine, os.path.join(self.dir, "zarvolin"))
        self.write_scenario(scenario or {})
        self.proc = None
        self.app = None

    def write_scenario(self, scenario):
        with open(os.path.join(self.dir, "scenario.json"), "w") as f:
            json.dump(scenario, f)

    def start(self, cwd=None, user=None, ignore_term=False, env=None):
        """ignore_term: the wizard starts with SIGTERM ignored, as a caller
        may leave it; env: variables added to the session's."""
        self.how = (cwd, user, ignore_term, env)
        argv = [self.exe]
        if user is not None:
            argv = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups"] + argv
        ignore = (lambda: signal.signal(signal.SIGTERM, signal.SIG_IGN)) if ignore_term else None
        self.proc = subprocess.Popen(argv, cwd=cwd or self.dir, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=self.s.env(env), preexec_fn=ignore)
        return self

    def attach(self):
        """Finds the wizard's accessible application and its main window."""
        def find():
            desktop = self.s.atspi.Registry.getDesktop(0)
            # The list of applications is cached; a missed notice would
            # keep a new one out of it.
            desktop.clear_cache()
            for app in desktop:
                if app is not None and app.get_process_id() == self.proc.pid:
                    return app
            return None
        # On a loaded machine the bridge of a new program now and then never
        # gets onto the bus; such a start (nothing has run yet) is repeated.
        for attempt in range(3):
            try:
                self.app = wait_for(find, "the wizard on the accessibility bus", timeout=30)
                break
            except AssertionError:
                if attempt == 2:
                    raise
                self.kill()
                self.start(*self.how)
        self.window = wait_for(lambda: self.frame("Qenvox Image Utility"), "the main window")
        return self

    def frame(self, title):
        for w in self.app:
            if w is not None and w.name == title:
                return w
        return None

    def dialog(self):
        """The open message dialog, if any."""
        for w in self.app:
            if w is not None and w.getRoleName() == "alert":
                return w
        return None

    def end(self, timeout=TIMEOUT):
        try:
            out, err = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, err = self.proc.communicate()
            raise AssertionError("the wizard did not end")
        return self.proc.returncode, out, err

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    # -- the engine's record ------------------------------------------------

    def records(self):
        path = os.path.join(self.dir, "argv.log")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [json.loads(l) for l in f if l.strip()]

    def runs(self):
        return [r for r in self.records() if "argv" in r]

    def open_gate(self, name):
        open(os.path.join(self.dir, name), "w").close()

    # -- the accessible tree --------------------------------------------------

    def all(self, root=None, role=None, name=None):
        found = []

        def walk(n):
            if n is None:
                return
            if (role is None or n.getRoleName() == role) and (name is None or n.name == name):
                found.append(n)
            for c in n:
                walk(c)
        walk(root or self.window)
        return found

    def one(self, role, name=None, root=None):
        return wait_for(lambda: (self.all(root, role, name) or [None])[0], f"{role} {name!r}")

    def button(self, name):
        return self.one("push button", name)

    def sensitive(self, node):
        return node.getState().contains(self.s.atspi.STATE_SENSITIVE)

    def click(self, name, root=None):
        b = self.one("push button", name, root)
        wait_for(lambda: self.sensitive(b), f"{name!r} sensitive")
        b.queryAction().doAction(0)

    def toggle(self, role, name):
        self.one(role, name).queryAction().doAction(0)

    def title(self):
        return self.labels()[0]

    def labels(self):
        return [l.name for l in self.all(role="label")]

    def wait_title(self, text):
        wait_for(lambda: text in self.labels(), f"page {text!r}")

    def buttons_state(self):
        return {n: self.sensitive(self.button(n)) for n in self.button_names()}

    def button_names(self):
        return [b.name for b in self.all(role="push button")]

    def table(self):
        """The rows of the page's list as lists of cell texts (the icon
        column and the empty last column left out)."""
        t = self.one("table").queryTable()
        return [[t.getAccessibleAt(r, c).name for c in range(1, t.nColumns - 1)] for r in range(t.nRows)]

    def table_headers(self):
        t = self.one("table").queryTable()
        return [t.getColumnDescription(c) for c in range(t.nColumns)]

    def select_rows(self, rows, only=True):
        t = self.one("table").queryTable()
        if only:
            for r in range(t.nRows):
                if t.isRowSelected(r):
                    t.removeRowSelection(r)
        for r in rows:
            t.addRowSelection(r)

    def selected_rows(self):
        t = self.one("table").queryTable()
        return [r for r in range(t.nRows) if t.isRowSelected(r)]

    def set_text(self, role, text, index=0):
        e = wait_for(lambda: self.all(role=role)[index], f"{role} {index}")
        e.queryEditableText().setTextContents(text)

    def progress(self):
        return self.one("progress bar").queryValue().currentValue

    def answer_dialog(self, button):
        """Waits for a message dialog, returns its texts and presses the
        button of that name."""
        d = wait_for(self.dialog, "a message dialog")
        texts = [l.name for l in self.all(d, "label") if l.name]
        b = wait_for(lambda: (self.all(d, "push button", button) or [None])[0], f"the dialog's {button!r}")
        b.queryAction().doAction(0)
        wait_for(lambda: self.dialog() is None, "the dialog to close")
        return texts

    # -- the keyboard -----------------------------------------------------------

    KEYS = {"Tab": 0xff09, "Return": 0xff0d, "Up": 0xff52, "Down": 0xff54, "space": 0x20}

    def key(self, name):
        """A key pressed and let go through the X server (XTest), as a
        keyboard would: it goes to the window that has the focus."""
        press_keys(self.s.display, [self.KEYS[name]])
        self.settle()

    def type_text(self, text):
        press_keys(self.s.display, [ord(c) for c in text])
        self.settle()

    def settle(self):
        """Waits until the wizard has handled what it was sent: an answer
        over the bus comes after the key events before it."""
        import time
        time.sleep(0.15)
        self.window.queryComponent().getExtents(0)

    def focused(self):
        """The name and role of the widget with the keyboard focus (a list
        counts as focused when one of its cells is)."""
        focused = self.s.atspi.STATE_FOCUSED
        found = [n for n in self.all() if n.getState().contains(focused)]
        if not found:
            return None
        n = found[-1]
        while n.getRoleName() == "table cell" and n.parent is not None:
            n = n.parent
        return n.getRoleName(), n.name

    def dismiss_dialog(self):
        """Waits for a message dialog, returns its texts and presses OK."""
        d = wait_for(self.dialog, "a message dialog")
        texts = [l.name for l in self.all(d, "label") if l.name]
        ok = wait_for(lambda: (self.all(d, "push button") or [None])[0], "the dialog's button")
        ok.queryAction().doAction(0)
        wait_for(lambda: self.dialog() is None, "the dialog to close")
        return texts


def refusal_probe(folder, display):
    """Run as an ordinary user (see test_superuser_check): starts the wizard
    copy in folder on the given display with a session bus of this user,
    reads the message dialog, presses OK and prints the outcome as JSON."""
    session = Session(display=display)
    try:
        w = Wizard.__new__(Wizard)
        w.s, w.dir, w.exe = session, folder, os.path.join(folder, "MireloL")
        def find():
            desktop = session.atspi.Registry.getDesktop(0)
            desktop.clear_cache()
            for app in desktop:
                if app is not None and app.get_process_id() == w.proc.pid:
                    return app
            return None
        for attempt in range(3):
            w.start()
            try:
                w.app = wait_for(find, "the wizard on the accessibility bus", timeout=30)
                break
            except AssertionError:
                w.kill()
                if attempt == 2:
                    raise
        windows = wait_for(lambda: [x.getRoleName() for x in w.app if x is not None], "a window")
        texts = w.dismiss_dialog()
        rc, out, err = w.end()
        print(json.dumps({"texts": texts, "windows": windows, "rc": rc, "uid": os.getuid()}))
    finally:
        session.close()


if __name__ == "__main__":
    import sys
    refusal_probe(sys.argv[1], sys.argv[2])


def press_keys(display, keysyms):
    """Presses and lets go each key in turn through the XTest extension."""
    import ctypes
    from ctypes import c_char_p, c_int, c_ulong, c_void_p
    x = ctypes.CDLL("libX11.so.6")
    t = ctypes.CDLL("libXtst.so.6")
    x.XOpenDisplay.restype = c_void_p
    x.XOpenDisplay.argtypes = [c_char_p]
    x.XKeysymToKeycode.argtypes = [c_void_p, c_ulong]
    x.XKeysymToKeycode.restype = ctypes.c_ubyte
    x.XFlush.argtypes = [c_void_p]
    x.XSync.argtypes = [c_void_p, c_int]
    x.XCloseDisplay.argtypes = [c_void_p]
    t.XTestFakeKeyEvent.argtypes = [c_void_p, ctypes.c_uint, c_int, c_ulong]
    d = x.XOpenDisplay(display.encode())
    assert d, "no X display"
    try:
        for sym in keysyms:
            code = x.XKeysymToKeycode(d, sym)
            assert code, "no key for keysym %#x" % sym
            t.XTestFakeKeyEvent(d, code, 1, 0)
            t.XTestFakeKeyEvent(d, code, 0, 0)
            x.XSync(d, 0)
    finally:
        x.XCloseDisplay(d)


def _xlib():
    import ctypes
    from ctypes import POINTER, c_char_p, c_int, c_long, c_uint, c_ulong, c_void_p
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = c_void_p
    x.XOpenDisplay.argtypes = [c_char_p]
    x.XDefaultRootWindow.restype = c_ulong
    x.XDefaultRootWindow.argtypes = [c_void_p]
    x.XQueryTree.argtypes = [c_void_p, c_ulong, POINTER(c_ulong), POINTER(c_ulong),
                             POINTER(POINTER(c_ulong)), POINTER(c_uint)]
    x.XFetchName.argtypes = [c_void_p, c_ulong, POINTER(c_char_p)]
    x.XInternAtom.restype = c_ulong
    x.XInternAtom.argtypes = [c_void_p, c_char_p, c_int]
    x.XSendEvent.argtypes = [c_void_p, c_ulong, c_int, c_long, c_void_p]
    x.XResizeWindow.argtypes = [c_void_p, c_ulong, c_uint, c_uint]
    x.XFlush.argtypes = [c_void_p]
    x.XCloseDisplay.argtypes = [c_void_p]
    return x


def _top_window(x, d, title):
    from ctypes import POINTER, byref, c_char_p, c_uint, c_ulong
    root, parent, children, n = c_ulong(), c_ulong(), POINTER(c_ulong)(), c_uint()
    x.XQueryTree(d, x.XDefaultRootWindow(d), byref(root), byref(parent), byref(children), byref(n))
    target = None
    for i in range(n.value):
        name = c_char_p()
        if x.XFetchName(d, children[i], byref(name)) and name.value == title.encode():
            target = children[i]
    assert target is not None, f"no window {title!r}"
    return target


def resize_window(display, title, width, height):
    """Gives the top-level window of that title another size, as a window
    manager may (even below the size the window asks for)."""
    x = _xlib()
    d = x.XOpenDisplay(display.encode())
    assert d, "no X display"
    try:
        x.XResizeWindow(d, _top_window(x, d, title), width, height)
        x.XFlush(d)
    finally:
        x.XCloseDisplay(d)


def close_window(display, title):
    """Asks the top-level window of that title to close, as a window manager
    does when its close button is pressed (WM_DELETE_WINDOW)."""
    from ctypes import Structure, Union, byref, c_int, c_long, c_ulong, c_void_p
    x = _xlib()

    class ClientMessage(Structure):
        _fields_ = [("type", c_int), ("serial", c_ulong), ("send_event", c_int), ("display", c_void_p),
                    ("window", c_ulong), ("message_type", c_ulong), ("format", c_int), ("data", c_long * 5)]

    class Event(Union):
        _fields_ = [("xclient", ClientMessage), ("pad", c_long * 24)]

    d = x.XOpenDisplay(display.encode())
    assert d, "no X display"
    try:
        target = _top_window(x, d, title)
        ev = Event()
        ev.xclient.type = 33                      # ClientMessage
        ev.xclient.window = target
        ev.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
        ev.xclient.format = 32
        ev.xclient.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
        x.XSendEvent(d, target, 0, 0, byref(ev))
        x.XFlush(d)
    finally:
        x.XCloseDisplay(d)
