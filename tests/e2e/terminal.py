"""Runs the engine on a terminal: a pseudo terminal of our own, or a tmux pane
driven with send-keys and read with capture-pane."""
import errno
import fcntl
import os
import re
import resource
import select
import shutil
import struct
import subprocess
import tempfile
import termios
import time
import uuid

import zarvo


def run_on_pty(args, cwd=None, env=None, rows=25, cols=80, timeout=60):
    """Runs the engine with standard output on a pseudo terminal of the given
    size (stdin from /dev/null); returns (rc, raw output bytes)."""
    if cwd is None:
        cwd = tempfile.mkdtemp(prefix="zarvo-")
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
    proc = subprocess.Popen([zarvo.ENGINE] + list(args), cwd=cwd,
                            stdin=subprocess.DEVNULL, stdout=slave, stderr=slave,
                            env=zarvo.clean_env(env))
    os.close(slave)
    out = b""
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            chunk = os.read(master, 4096)
        except OSError as e:            # EIO: the other side is closed
            if e.errno == errno.EIO:
                break
            raise
        if not chunk:
            break
        out += chunk
    os.close(master)
    rc = proc.wait(timeout=timeout)
    return rc, out


# The parent of a job: puts the engine into a process group of its own in
# the terminal's foreground, waits for it (stops included) and ends with its
# exit status; it never touches the terminal's settings.
_JOB_PARENT = """
import os, signal, sys
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
pid = os.fork()
if pid == 0:
    os.setpgid(0, 0)
    os.tcsetpgrp(0, os.getpgrp())
    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
    os.execv(sys.argv[1], sys.argv[1:])
while True:
    _, status = os.waitpid(pid, os.WUNTRACED | os.WCONTINUED)
    if os.WIFEXITED(status):
        sys.exit(os.WEXITSTATUS(status))
    if os.WIFSIGNALED(status):
        sys.exit(128 + os.WTERMSIG(status))
"""


class Pty:
    """The engine with standard input, output and error on a pseudo terminal
    that is its controlling terminal, as when an operator starts it from a
    shell; keys are written to the master side, output read from it."""

    def __init__(self, args, cwd, env=None, rows=25, cols=80, job=False):
        """job: the engine runs as a job of a parent on that terminal, in a
        process group of its own in the foreground, as a shell with job
        control starts it; only such a job can be stopped (Ctrl-Z)."""
        self.master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        self.modes_at_start = termios.tcgetattr(slave)

        def controlling_terminal():
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        argv = [zarvo.ENGINE] + list(args)
        if job:
            argv = ["/usr/bin/python3", "-c", _JOB_PARENT] + argv
        self.proc = subprocess.Popen(argv, cwd=cwd, stdin=slave,
                                     stdout=slave, stderr=slave, env=zarvo.clean_env(env),
                                     start_new_session=True, preexec_fn=controlling_terminal)
        os.close(slave)
        self.out = b""
        self.pid = self.proc.pid
        if job:
            deadline = time.time() + 30
            while time.time() < deadline:
                with open(f"/proc/{self.proc.pid}/task/{self.proc.pid}/children") as f:
                    kids = f.read().split()
                if kids:
                    self.pid = int(kids[0])
                    break
                time.sleep(0.02)

    def signal(self, sig):
        os.kill(self.pid, sig)

    def state(self):
        """The engine's process state letter (T: stopped)."""
        with open(f"/proc/{self.pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]

    def send(self, data):
        os.write(self.master, data)

    def read_until(self, needle, count=1, timeout=30, or_=None):
        """Reads output until it holds needle (bytes) count times, or holds
        the text or_ at all."""
        deadline = time.time() + timeout
        while self.out.count(needle) < count and not (or_ and or_ in self.out):
            left = deadline - time.time()
            assert left > 0, f"timed out waiting for {needle!r}:\n{self.out!r}"
            if select.select([self.master], [], [], left)[0]:
                try:
                    chunk = os.read(self.master, 4096)
                except OSError:
                    chunk = b""
                assert chunk, f"the terminal closed before {needle!r}:\n{self.out!r}"
                self.out += chunk
        return self.out

    def modes(self):
        """The terminal's settings now (the master side shows the slave's)."""
        return termios.tcgetattr(self.master)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(timeout=30)
        os.close(self.master)


class Tmux:
    """One detached tmux session on a private server running the engine."""

    def __init__(self, args, cwd, env=None, width=120, height=50):
        self.tmux = shutil.which("tmux")
        assert self.tmux, "tmux is installed by scripts/setup"
        self.sock = "zarvo-" + uuid.uuid4().hex[:12]
        self.env = zarvo.clean_env(env)
        self.env["TERM"] = "xterm"      # for the tmux server itself
        cmd = " ".join(_quote(a) for a in [zarvo.ENGINE] + list(args))
        self._start(cwd, cmd, width, height)

    def _start(self, cwd, cmd, width=120, height=50):
        """Runs the command line in the pane. tmux loses a pane's exit
        status now and then (the pane is dead, its status never comes), so
        a shell around the command keeps it in a file of its own."""
        self._status = os.path.join(tempfile.mkdtemp(prefix="zarvo-tmux-"), "status")
        line = f"{cmd}; echo $? >{_quote(self._status)}"
        self._tmux("new-session", "-d", "-s", "z", "-x", str(width), "-y", str(height),
                   "-c", cwd, "exec sh -c " + _quote(line))
        self._tmux("set-option", "-t", "z", "remain-on-exit", "on")

    def _tmux(self, *a):
        return subprocess.run([self.tmux, "-L", self.sock, "-f", "/dev/null"] + list(a),
                              env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=30, check=False)

    def keys(self, *keys):
        """tmux key names (Escape, Up, F1, M-j, Enter) or literal text with -l."""
        self._tmux("send-keys", "-t", "z", *keys)

    def text(self, s):
        self._tmux("send-keys", "-t", "z", "-l", s)

    def screen(self):
        r = self._tmux("capture-pane", "-p", "-J", "-t", "z", "-S", "-3000")
        return r.stdout.decode("latin-1")

    def wait_for(self, needle, count=1, timeout=40):
        """Waits until the pane shows the text at least count times."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            s = self.screen()
            if s.count(needle) >= count:
                return s
            time.sleep(0.05)
        raise AssertionError(f"timed out waiting for {needle!r} x{count}:\n{self.screen()}")

    def wait_line(self, text, count=1, timeout=40):
        """Waits until the engine has printed text as a line of its own at
        least count times. The line may follow the prompt directly: keys that
        arrive while the engine reads single keys are not echoed, the Enter
        among them, so a command's output can stand where its echo would."""
        pattern = re.compile(r"(?m)(?:^|Cmd : )" + re.escape(text) + "$")
        deadline = time.time() + timeout
        while time.time() < deadline:
            s = self.screen()
            if len(pattern.findall(s)) >= count:
                return s
            time.sleep(0.05)
        raise AssertionError(f"timed out waiting for the line {text!r} x{count}:\n{self.screen()}")

    def wait_exit(self, timeout=40):
        """Waits until the engine has ended; returns its exit status (128
        plus the signal's number when a signal ended it)."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                with open(self._status) as f:
                    status = f.read()
            except FileNotFoundError:
                status = ""
            if status.endswith("\n"):
                return int(status)
            time.sleep(0.05)
        raise AssertionError(f"the engine did not end:\n{self.screen()}")

    def close(self):
        self._tmux("kill-server")
        shutil.rmtree(os.path.dirname(self._status), ignore_errors=True)


def _quote(a):
    return "'" + a.replace("'", "'\\''") + "'"
