"""The terminal layer as its users meet it: control bytes only on a terminal,
the flavour by QXTERM before TERM, and the key tables through "confirm"."""
import os

import pytest

import terminal
import zarvo

PROMPT = "Zarvo Linux;  Cmd : "


@pytest.mark.parametrize("env", [
    {},
    {"TERM": "xterm"},
    {"TERM": "linux"},
    {"TERM": "vt220"},
    {"QXTERM": "xterm", "TERM": "linux"},
])
@pytest.mark.parametrize("colours", [["-a"], []])
def test_say_on_a_pipe_is_plain(env, colours):
    # With standard output on a pipe not one escape or shift byte appears,
    # whatever the terminal type says and with colours on or off.
    r = zarvo.run(["-d:0", "-B-", "-t-"] + colours + ["say", "x"], env=env, std=False)
    assert r.rc == 0, r
    assert r.raw == b"x\n", r


@pytest.mark.parametrize("env", [{}, {"TERM": "xterm"}])
def test_colours_only_on_a_terminal(env):
    # "about" prints in colour; without -a the colours still reach only a terminal.
    r = zarvo.run(["-d:0", "-B-", "-t-", "about"], env=env, std=False)
    assert r.rc == 0, r
    assert b"\x1b" not in r.raw, r
    rc, out = terminal.run_on_pty(["-d:0", "-B-", "-t-", "about"], env=env)
    assert rc == 0, out
    assert b"\x1b[1;4" in out, out


# flavour: (environment, bytes at start-up, end alternate set)
FLAVOURS = [
    ({"TERM": "xterm"}, b"\x1b(B\x1b)0\x0f", b"\x0f"),
    ({"TERM": "vt220"}, b"\x1b(B", b"\x1b(B"),
    ({"TERM": "linux"}, b"\x1b[10m", b"\x1b[10m"),
    ({"TERM": "xterm", "QXTERM": "vt220"}, b"\x1b(B", b"\x1b(B"),
    ({"TERM": "vt220", "QXTERM": "linux"}, b"\x1b[10m", b"\x1b[10m"),
]


@pytest.mark.parametrize("env,start,ae", FLAVOURS)
def test_flavour_on_a_terminal(env, start, ae):
    rc, out = terminal.run_on_pty(["-d:0", "-a", "-B-", "-t-", "say", "x"], env=env,
                                  rows=25, cols=80)
    assert rc == 0, out
    assert out.startswith(start + b"x\r\n"), out
    # The end: colours reset, the alternate set ended, the cursor just below
    # the 25 rows and shown again.
    assert out.endswith(b"\x1b[0m" + ae + b"\x1b[26;1H\x1b[?25h"), out


def test_no_terminal_type_writes_nothing_at_start():
    rc, out = terminal.run_on_pty(["-d:0", "-a", "-B-", "-t-", "say", "x"], rows=30)
    assert rc == 0, out
    assert out.startswith(b"x\r\n"), out
    assert out.endswith(b"\x1b[31;1H\x1b[?25h"), out


@pytest.fixture
def tmux_engine():
    cwd = zarvo.workdir("zarvo-tmux-")
    sessions = []

    def start():
        t = terminal.Tmux(["-d:0", "-a", "-B-", "-t-", "-e-", "-Q-", "say", "ready"], cwd)
        sessions.append(t)
        t.wait_for(PROMPT)
        return t
    yield start
    for t in sessions:
        t.close()


# key as tmux names it, its bytes reach the engine in one piece; what the
# question makes of it
KEYS = [
    ("Escape", "Abort!"),
    ("Up", "no"),
    ("Down", "no"),
    ("Left", "no"),
    ("Right", "no"),
    ("F1", "no"),
    ("M-j", "no"),        # Alt+j is its own key, not Escape and then j
    ("M-x", "no"),
    ("j", "yes"),
    ("Y", "yes"),
    ("n", "no"),
]


def test_keys_through_confirm(tmux_engine):
    t = tmux_engine()
    n = 0
    for key, answer in KEYS:
        n += 1
        t.text("confirm -y")
        t.keys("Enter")
        t.wait_for("Continue ? [Y/N] :", n)
        t.keys(key)
        # Type the next command only once the answer is in: a key sequence
        # that arrives together with the next text would read as one key.
        t.wait_for(PROMPT, 2 * n)
        t.text(f"say after {n}")
        t.keys("Enter")
        screen = t.wait_line(f"after {n}")
        block = screen[screen.rfind("Continue ? [Y/N] :"):screen.rfind(f"after {n}")]
        if answer == "Abort!":
            assert "Abort!" in block, block
        else:
            assert "Abort!" not in block, block
        aborted = "message 225" in block
        assert aborted == (answer != "yes"), (key, block)
        # The whole sequence was one key: nothing of it reached the next line.
        assert "is not a Zarvo command" not in block, (key, block)
    t.text("quit")
    t.keys("Enter")


def test_escape_ends_a_message(tmux_engine):
    t = tmux_engine()
    t.text("confirm Read this")
    t.keys("Enter")
    t.wait_for("Press [Space-bar] to continue ...")
    t.keys("Escape")
    s = t.wait_for("message 225")
    t.text("confirm Again")
    t.keys("Enter")
    t.wait_for("Press [Space-bar] to continue ...", 2)
    t.keys("Space")
    t.text("say done")
    t.keys("Enter")
    s = t.wait_line("done")
    assert s.count("message 225") == 1, s


def test_a_line_typed_at_the_start_pause_runs_whole():
    # The banner's box waits for the space bar; a line typed there at once
    # keeps its first letter and runs as typed, with no question fed by it.
    cwd = zarvo.workdir("zarvo-tmux-")
    t = terminal.Tmux(["-d:0", "-a", "-t-", "-e-", "-Q-"], cwd)
    try:
        t.wait_for("Press [Space-bar] to continue ...")
        # quoted, so that no echo of the line reads as its output
        t.text('say "whole line"')
        t.keys("Enter")
        s = t.wait_line("whole line")
        assert "is not a Zarvo command" not in s, s
        assert "[Y/N]" not in s, s
        t.text("quit")
        t.keys("Enter")
        assert t.wait_exit() == 0
    finally:
        t.close()


# Escape pressed while a command runs that had no use for it (it does not
# stop on the key, or the key came after it stopped) waits in the terminal's
# line: the next line typed runs as typed, not as a word no command has.
# (the command, the keys pressed while it runs)
ESCAPES_LEFT_OVER = [
    ("sleep 2", b"\x1b"),
    ("sleep 2", b"\x1b\x1b"),
]


@pytest.mark.parametrize("command,keys", ESCAPES_LEFT_OVER)
def test_escapes_pressed_during_a_command_do_not_lead_the_next_line(command, keys):
    cwd = zarvo.workdir()
    t = terminal.Pty(["-d:0", "-a", "-B-", "-t-", "-e-", "-Q-", "say ready"], cwd,
                     env={"TERM": "xterm"})
    prompt = PROMPT.encode()
    try:
        t.read_until(prompt)
        t.send(command.encode() + b"\r")
        t.read_until(b"Sleeping")
        t.send(keys)
        t.read_until(prompt, 2)
        t.send(b"say after\r")
        out = t.read_until(prompt, 3, or_=b"[Y/N] : ")
        tail = out[out.rfind(b"Cmd : say after"):]
        assert b"not a Zarvo command" not in tail and tail.startswith(b"Cmd : say after\r\nafter\r\n"), out
        t.send(b"quit\r")
        assert t.proc.wait(timeout=30) == 0
    finally:
        t.close()


# One key answers a question on a terminal; the Enter pressed after it (as
# after a line) ends that answer. It ran as the Enter command at the prompt
# (244 with nothing opened, which the run then ended with), answered the
# next question No, or took the default of the next value prompt.
# (the command line, then pairs of what to wait for (None: nothing) and the
# keys to send then, the text the run must show)
ENTER_AFTER_A_KEY = [
    ("confirm -y First", [(b"[Y/N] : ", b"y"), (PROMPT.encode(), b"\r")], None),
    ("confirm -y A # confirm -y B", [(b"A ? [Y/N] : ", b"y"), (b"B ? [Y/N] : ", b"\r"), (None, b"y")], None),
    ("confirm -y A # run -P",
     [(b"A ? [Y/N] : ", b"y"), (b"or different value: ", b"\r"), (None, b"typed\r")], b"FROM THE SCRIPT"),
]


@pytest.mark.parametrize("line,steps,shown", ENTER_AFTER_A_KEY, ids=[c[0] for c in ENTER_AFTER_A_KEY])
def test_the_enter_after_a_key_answer_is_no_input_of_its_own(line, steps, shown):
    cwd = zarvo.workdir()
    with open(os.path.join(cwd, "typed.zrv"), "w") as f:
        f.write('say "FROM THE SCRIPT"\n')
    t = terminal.Pty(["-d:0", "-a", "-B-", "-t-", "-e-", "-Q-", "say ready"], cwd, env={"TERM": "xterm"})
    prompt = PROMPT.encode()
    try:
        t.read_until(prompt)
        sends = [line.encode() + b"\r"] + [keys for _, keys in steps]
        waits = [wait for wait, _ in steps] + [prompt]
        for keys, wait in zip(sends, waits):
            # each text waited for is the answer to the keys sent before it
            seen = t.out.count(wait) if wait is not None else 0
            t.send(keys)
            if wait is not None:
                t.read_until(wait, seen + 1)
        if shown is not None:
            t.read_until(shown)
        t.send(b"quit\r")
        assert t.proc.wait(timeout=30) == 0, t.out
        assert b"message" not in t.out, t.out
    finally:
        t.close()


# The prompt has no line editing or history: a cursor or function key typed
# into the line put its code there, and the line ran as a word no command
# has, with a question to run it in the system shell that the code garbled.
# (the keys typed before Enter, the line as the refusal shows it)
KEY_CODES_IN_A_LINE = [
    (b"\x1b[A", "'.[A'"),                     # Up, for the line before
    (b"\x1bOP", "'.OP'"),                     # F1
    (b"say ab\x1b[D\x1b[Dc", "'say ab.[D.[Dc'"),   # Left to mend a typing error
    (b"say \x01x", "'say .x'"),               # Ctrl-A
]


@pytest.mark.parametrize("keys,shown", KEY_CODES_IN_A_LINE, ids=[repr(k[0]) for k in KEY_CODES_IN_A_LINE])
def test_a_line_with_key_codes_is_refused_not_run(keys, shown):
    cwd = zarvo.workdir()
    t = terminal.Pty(["-d:0", "-a", "-B-", "-t-", "-e-", "-Q-", "say ready"], cwd, env={"TERM": "xterm"})
    prompt = PROMPT.encode()
    try:
        t.read_until(prompt)
        t.send(keys + b"\r")
        out = t.read_until(prompt, 2, or_=b"[Y/N] : ")
        tail = out[out.find(prompt):].decode("latin-1")      # from the line typed on
        assert "[Y/N]" not in tail and "not a Zarvo command" not in tail, tail
        assert f"no use at this prompt: {shown} not executed" in tail, tail
        assert "message 231" in tail, tail
        t.send(b"say after\r")
        t.read_until(prompt, 3)
        t.send(b"quit\r")
        assert t.proc.wait(timeout=30) == 0             # the next line runs as typed
    finally:
        t.close()
