"""What the engine leaves to whoever started it: the terminal's settings
after a signal ended or stopped it while it read a key, and the files of a
run that was started with a standard descriptor closed."""
import hashlib
import os
import signal
import subprocess
import termios
import time

import pytest

import fixtures as fx
import terminal
import zarvo

START = ["-d:0", "-B-", "-t-", "-e-", "-Q-", "say ready"]
PROMPT = b"Zarvo Linux;  Cmd : "

# signal, the command that waits for a key, the text that shows it waits
ENDED_WHILE_READING_A_KEY = [
    (signal.SIGINT, b"confirm -y", b"[Y/N] : "),          # Ctrl-C at a question
    (signal.SIGQUIT, b"confirm -y", b"[Y/N] : "),
    (signal.SIGTERM, b"confirm Read this", b"Press [Space-bar] to continue"),
    (signal.SIGHUP, b"confirm -y", b"[Y/N] : "),          # the window closed
]


def _waiting_for_a_key(command, waits, job=False):
    t = terminal.Pty(START, zarvo.workdir(), env={"TERM": "xterm"}, job=job)
    t.read_until(PROMPT)
    t.send(command + b"\r")
    t.read_until(waits)
    return t


@pytest.mark.parametrize("sig,command,waits", ENDED_WHILE_READING_A_KEY)
def test_a_signal_while_a_key_is_read_gives_the_terminal_back(sig, command, waits):
    t = _waiting_for_a_key(command, waits)
    try:
        t.proc.send_signal(sig)
        assert t.proc.wait(timeout=30) == -sig       # the signal still ends the engine
        modes = t.modes()
        assert modes[3] & (termios.ICANON | termios.ECHO) == termios.ICANON | termios.ECHO, modes
        assert modes == t.modes_at_start
    finally:
        t.close()


def test_stopped_at_a_question_the_shell_gets_its_terminal_and_the_key_reader_goes_on():
    t = _waiting_for_a_key(b"confirm -y", b"[Y/N] : ", job=True)
    try:
        t.signal(signal.SIGTSTP)                          # Ctrl-Z
        deadline = time.time() + 30
        while t.state() != "T":
            assert time.time() < deadline, "the engine did not stop"
            time.sleep(0.02)
        assert t.modes() == t.modes_at_start
        t.signal(signal.SIGCONT)                          # fg
        t.send(b"y")                                      # one key, no Enter
        out = t.read_until(PROMPT, 2)
        assert b"message 225" not in out, out
        t.send(b"quit\r")
        assert t.proc.wait(timeout=30) == 0
        assert t.modes() == t.modes_at_start
    finally:
        t.close()


def _md5(path):
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest()


def _run_with_closed(fd, args, cwd):
    """The engine started with descriptor fd closed; the others go to pipes
    (stdin from /dev/null)."""
    io = [subprocess.DEVNULL, subprocess.PIPE, subprocess.PIPE]
    io[fd] = None
    proc = subprocess.run([zarvo.ENGINE] + args, cwd=cwd, stdin=io[0], stdout=io[1], stderr=io[2],
                          env=zarvo.clean_env(), timeout=60, preexec_fn=lambda: os.close(fd))
    return proc.returncode, (proc.stdout or b"").decode("latin-1")


def _closed_stdout_image(cwd):
    # the text of the screen must not land in the disk image opened first
    img = fx.sfdisk_image(os.path.join(cwd, "disk.img"), 8 << 20, "2048,4096,83\n")
    before = _md5(img)
    _run_with_closed(1, zarvo.QUIET + ["-d:0", "-e-", "mount -r:disk.img # part # say TEXT"], cwd)
    assert _md5(img) == before
    assert fx.sfdisk_dump(img)[1]["start"] == 2048


def _closed_stdin_image(cwd):
    # the sectors of the image opened first must not be read as typed lines
    img = os.path.join(cwd, "lines.img")
    fx.blank(img, 8192)
    fx.write_at(img, 0, b"say FROM-THE-IMAGE\nquit\n")
    before = _md5(img)
    rc, out = _run_with_closed(0, zarvo.QUIET + ["-d:0", "-e-", "-Q-", "mount -r:lines.img"], cwd)
    assert "FROM-THE-IMAGE" not in out, out
    assert _md5(img) == before


def _closed_stdout_log(cwd):
    # the log opened first gets each line once, not the screen's copy too
    _run_with_closed(1, zarvo.QUIET + ["-d:0", "-e-", "-l:run", "say ONCE"], cwd)
    with open(os.path.join(cwd, "run.log"), encoding="latin-1") as f:
        log = f.read()
    assert log.count("ONCE") == 1 and log.count("Closing logfile") == 1, log


@pytest.mark.parametrize("case", [_closed_stdout_image, _closed_stdin_image, _closed_stdout_log],
                         ids=lambda c: c.__name__.lstrip("_"))
def test_a_closed_standard_descriptor_is_never_a_file_of_the_run(case):
    case(zarvo.workdir())
