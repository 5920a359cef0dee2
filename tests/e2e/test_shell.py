"""Start-up, the command shell and the interactive loop, run as a process."""
import os
import re
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import zarvo

MAIN_CPP = os.path.join(os.path.dirname(__file__), "..", "..", "engine", "main.cpp")


def switch_help():
    """The lines of the engine's switch help as its source holds them (one
    place to edit them): the string literals of its table, adjacent ones
    joined."""
    with open(MAIN_CPP, encoding="latin-1") as f:
        table = re.search(r"\bswitchHelp\[\]\s*=\s*\{(.*?)\bnullptr\b", f.read(), re.S)
    assert table, "no switchHelp table in " + MAIN_CPP
    lines, text = [], None
    for literal, comma in re.findall(r'"((?:[^"\\]|\\.)*)"|(,)', table.group(1)):
        if comma:
            lines.append(text)
            text = None
        else:
            text = (text or "") + literal.encode("latin-1").decode("unicode_escape")
    assert None not in lines and len(lines) > 10, lines
    return lines


PROMPT = "Zarvo Linux;  Cmd : "
PED_ON = "Pedantic mode now : 'ON'"
PED_OFF = "Pedantic mode now : 'OFF'"
NOPE = "Zarvo script file : 'nope.zrv' not found"
EXPLAIN_234 = "Zarvo message 234 : Script file could not be opened"
STATUS = re.compile(r"^RC:(\d+)\s+<Enter> : ", re.M)
ECHO = re.compile(r"^Zarvo Linux  \S{1,4} : executing: (.*)$", re.M)
ECHO_VERSION = re.compile(r"^Zarvo Linux  (\S{1,4}) : executing: ", re.M)


def in_order(out, *texts):
    """True when every text occurs in out, each after the one before."""
    pos = 0
    for t in texts:
        pos = out.find(t, pos)
        if pos < 0:
            return False
        pos += len(t)
    return True


# ------------------------------------------------------------------ -?

@pytest.mark.parametrize("switch", ["-?", "-help", "/?"])
def test_help_prints_the_switch_lines_and_nothing_else(switch):
    r = zarvo.run([switch])
    assert r.rc == 0, r
    assert r.out == "\nUsage: %s " % zarvo.ENGINE + "\n".join(switch_help()), r
    assert os.listdir(r.cwd) == []


# ------------------------------------------------------------------ start-up

def commands_parsed(out):
    """Words of the commands in the order the shell parsed them (trace 30)."""
    return re.findall(r"argv\[ 0\]: '([^']*)'", out)


STARTUP_CASES = [
    # id, banner, profile, initial command, commands in the order they run
    ("banner-profile-initial", True, "set ped on", ["set", "ped"],
     ["run", "runscript", "set", "about", "set"]),
    ("no-banner", False, "set ped on", ["set", "ped"],
     ["run", "runscript", "set", "set"]),
    ("no-profile", True, None, ["set", "ped"], ["about", "set"]),
    ("initial-names-about", True, None, ["rem", "about", "box"], ["rem"]),
    ("default-about", True, None, [], ["about"]),
    ("default-about-no-banner", False, "rem", [], ["run", "runscript", "rem", "about"]),
]


@pytest.mark.parametrize("name,banner,profile,initial,order", STARTUP_CASES,
                         ids=[c[0] for c in STARTUP_CASES])
def test_startup_order(tmp_path, name, banner, profile, initial, order):
    if profile is not None:
        (tmp_path / "profile.zrv").write_text(profile + "\n")
    args = ["-30sl", "-d:0", "-a", "-t-"] + ([] if banner else ["-B-"]) + initial
    r = zarvo.run(args, cwd=str(tmp_path), std=False)
    assert r.rc == 0, r
    assert commands_parsed(r.out) == order, r
    assert ("Zarvo version" in r.out) == banner, r
    if profile == "set ped on" and initial == ["set", "ped"]:
        # the initial command sees what the profile did
        assert in_order(r.out, PED_ON, "Usage: set ped on | off", PED_ON), r


def test_banner_lines(tmp_path):
    r = zarvo.run(["-d:0", "-a", "-t-", "-R", "-S", "rem"], cwd=str(tmp_path), std=False)
    lines = r.out.split("\n")
    assert lines[1].startswith("      Zarvo version "), r
    # the rule is 7-bit on Linux: its double line becomes "="
    assert re.fullmatch(r" =+\[ \S+ \]=+", lines[2]), r
    assert lines[3] == "", r
    assert lines[4] == " Run read-only -R, normal writing is disabled", r
    assert lines[5] == " Run as SHELL  -S, quit and <F3> are disabled", r
    assert lines[6] == "", r


def test_profile_found_along_path(tmp_path):
    bindir = tmp_path / "bin"
    bindir.mkdir()
    (bindir / "profile.zrv").write_text("set ped on\n")
    work = tmp_path / "work"
    work.mkdir()
    r = zarvo.run(["set", "ped"], cwd=str(work),
                  env={"PATH": str(bindir) + os.pathsep + os.environ.get("PATH", "")})
    assert r.rc == 0, r
    assert ECHO.findall(r.out)[0] == "run " + str(bindir / "profile.zrv"), r
    assert in_order(r.out, PED_ON, "executing: set ped", PED_ON), r


def test_profile_path_with_blanks_and_separator(tmp_path):
    bindir = tmp_path / "my #bin"
    bindir.mkdir()
    (bindir / "profile.zrv").write_text("set ped on\n")
    r = zarvo.run(["set", "ped"], cwd=str(tmp_path),
                  env={"PATH": str(bindir) + os.pathsep + os.environ.get("PATH", "")})
    assert r.rc == 0, r
    assert in_order(r.out, PED_ON, "executing: set ped", PED_ON), r


@pytest.mark.parametrize("switches,echoes,stamps", [
    ([], True, False),
    (["-e-"], False, False),
    (["-t"], True, True),
    (["-e-", "-t"], False, True),
])
def test_echo_and_timestamp_lines(tmp_path, switches, echoes, stamps):
    (tmp_path / "profile.zrv").write_text("rem from profile\n")
    r = zarvo.run(switches + ["set", "ped"], cwd=str(tmp_path))
    assert r.rc == 0, r
    assert ECHO.findall(r.out) == (["run profile.zrv", "rem from profile", "set ped"] if echoes else []), r
    assert ("Execute timestamp : " in r.out) == stamps, r


def test_log_switch_opens_the_log(tmp_path):
    r = zarvo.run(["-l:run1", "set", "ped", "on"], cwd=str(tmp_path))
    assert r.rc == 0, r
    log = (tmp_path / "run1.log").read_text(encoding="latin-1")
    assert "executing: set ped on" in log and PED_ON in log


# ------------------------------------------------------------------ initial command

# the arguments are the typed line: a name is quoted inside its argument
@pytest.mark.parametrize("args,found", [
    (["runscript", "'my script'"], "'my script.zrv' not found"),
    (["runscript", "'a#b'"], "'a#b.zrv' not found"),
    (["runscript", "\"it's\""], "'it's.zrv' not found"),
    (["runscript", "my", "script"], "'my.zrv' not found"),
])
def test_initial_command_is_the_typed_line(args, found):
    r = zarvo.run(args)
    assert r.rc == 234, r
    assert found in r.out, r
    assert len(ECHO.findall(r.out)) == 1, r


def test_initial_command_that_does_not_fit_is_refused():
    r = zarvo.run(["set", "ped", "on", "x" * 300])
    assert r.rc == 231, r
    assert "not executed" in r.out, r
    assert "executing" not in r.out and "Pedantic" not in r.out, r


@pytest.mark.parametrize("words,rc", [(31, 0), (32, 227), (40, 227)])
def test_initial_command_with_too_many_words_is_refused_not_cut(words, rc):
    # "say said-first # say 1 .. # say said-last": the last piece shows a cut line
    items = ["say", "said-first", "#", "say"] + [str(i) for i in range(words - 7)]
    items += ["#", "say", "said-last"]
    assert len(items) == words
    r = zarvo.run(items)
    assert r.rc == rc, r
    if rc == 0:
        assert "said-first\n" in r.out and "said-last\n" in r.out, r
    else:
        assert "The command on the command line has more than 31 words: not executed\n" in r.out, r
        assert "said-" not in r.out, r


# ------------------------------------------------------------------ multi-command lines

MULTI_CASES = [
    # id, switches, command line items, exit code, texts in order, (text, count)
    ("two-pieces", [], "set ped on # set ped", 0, [PED_ON, PED_ON], (PED_ON, 2)),
    ("failing-piece-goes-on", [], "runscript nope # set ped on", 0,
     [NOPE, EXPLAIN_234, PED_ON], (EXPLAIN_234, 1)),
    ("last-piece-rc", [], "set ped on # runscript nope", 234, [PED_ON, NOPE], (NOPE, 1)),
    ("quit-explains-again", [], "runscript nope # quit", 234,
     [NOPE, EXPLAIN_234, "executing:  quit", EXPLAIN_234], (EXPLAIN_234, 2)),
    ("quit-in-the-middle", ["-Q-"], "quit # set ped on", 0, [PED_ON, PROMPT], (PROMPT, 1)),
    ("quit-at-the-end", ["-Q-"], "set ped on # quit", 0, [PED_ON], (PROMPT, 0)),
    ("shell-mode-ignores", ["-S"], "foo # set ped on", 0,
     ["'foo' is not a Zarvo command, ignored ...", PED_ON], (PED_ON, 1)),
    ("shell-mode-rc", ["-S"], "rem # foo", 252, ["ignored ..."], ("ignored", 1)),
    ("shell-mode-no-quit", ["-S"], "set ped on # quit", 0,
     [PED_ON, "\nZarvo is running in SHELL mode, quit is not allowed ...\n"], (PED_ON, 1)),
    ("other-separator", ["-s:@"], "set ped on @ rem # set ped", 0,
     [PED_ON, "executing:  rem # set ped"], (PED_ON, 1)),
    ("quoted-separator", [], "runscript 'x#y'", 234, ["'x#y.zrv' not found"], ("executing", 1)),
    ("set-separator", [], "set sep + # set ped on + set ped", 0,
     ["Current separator : '+'", PED_ON, PED_ON], (PED_ON, 2)),
]


@pytest.mark.parametrize("name,switches,line,rc,order,count", MULTI_CASES,
                         ids=[c[0] for c in MULTI_CASES])
def test_multi_command_line(name, switches, line, rc, order, count):
    r = zarvo.run(switches + line.split())
    assert r.rc == rc, r
    assert in_order(r.out, *order), r
    assert r.out.count(count[0]) == count[1], r


# ------------------------------------------------------------------ GUI protocol

@pytest.mark.parametrize("args,line,rc", [
    (["-S", "foo"], "Message  252 : Command completed with serious errors\n", 252),
    (["runscript", "nope"], "Message  234 : Script file could not be opened\n", 234),
    (["rem"], "", 0),
])
def test_gui_mode_stdout_carries_only_message_lines(args, line, rc):
    r = zarvo.run(["-q", "-G"] + args)
    assert r.rc == rc, r
    assert r.out == line, r


def test_quiet_without_gui_writes_nothing():
    r = zarvo.run(["-q", "runscript", "nope"])
    assert r.rc == 234, r
    assert r.out == "", r


@pytest.mark.skip(reason="needs a command that answers a bad value with 231 "
                         "(the generic commands); enable with that command")
def test_gui_mode_bad_value_message():
    r = zarvo.run(["-q", "-G", "qvexpand", "x.hdd", "nonsense"])
    assert r.rc == 231, r
    assert r.out == "Message  231 : Specified value is not acceptable\n", r


# ------------------------------------------------------------------ interactive loop

def test_interactive_loop_from_a_pipe():
    r = zarvo.run(["-Q-", "rem"], stdin=b"set ped on\nscreen\nrunscript nope\n")
    assert r.rc == 234, r
    assert r.out.count(PROMPT) == 4, r
    # a status line after each typed command except "screen"; none after
    # the initial command
    assert STATUS.findall(r.out) == ["0", "234"], r
    assert in_order(r.out, "executing: rem", PROMPT, PED_ON, "RC:0 ", PROMPT, PROMPT,
                    NOPE, "RC:234 ", PROMPT), r
    assert r.out.endswith(PROMPT), r      # end of input ends the loop cleanly


def test_interactive_quit_keeps_the_rc_before_it():
    r = zarvo.run(["-Q-", "rem"], stdin=b"runscript nope\nquit\nset ped on\n")
    assert r.rc == 234, r
    assert PED_ON not in r.out, r
    assert STATUS.findall(r.out) == ["234"], r
    assert r.out.count(EXPLAIN_234) == 2, r
    assert r.out.count(PROMPT) == 2, r


def test_interactive_status_line_between_pieces_not_after_quit():
    r = zarvo.run(["-Q-", "rem"], stdin=b"set ped on#rem#quit\n")
    assert r.rc == 0, r
    assert STATUS.findall(r.out) == ["0", "0"], r


def test_interactive_line_that_does_not_fit_is_refused():
    long_line = b"set ped on#rem " + b"x" * 300 + b"\n"
    r = zarvo.run(["-Q-", "rem"], stdin=long_line + b"set ped\n")
    assert r.rc == 0, r
    assert "not executed" in r.out, r
    assert PED_ON not in r.out and PED_OFF in r.out, r


# A NUL byte in a typed line ends its text, never the line: an answer that
# holds one does not swallow the line typed after it.
NUL_ANSWERS = [
    ("nothing to an external command", b"xyzzy_nul\n\0\n"),
    ("no to an external command", b"xyzzy_nul\nn\0x\n"),
    ("yes to a confirmation", b"confirm go -y\ny\0\n"),
    ("nothing to a prompt", b"run\n\0\n"),
    ("text to a prompt", b"run\nnope\0x\n"),
]


@pytest.mark.parametrize("name,typed", NUL_ANSWERS, ids=[c[0] for c in NUL_ANSWERS])
def test_an_answer_with_a_nul_keeps_the_next_line(name, typed):
    r = zarvo.run(["-Q-", "rem"], stdin=typed + b"say >after\nsay >end\n")
    assert r.out.count(PROMPT + ">after\n") == 1, r
    assert r.out.count(PROMPT + ">end\n") == 1, r
    assert "is longer than" not in r.out, r


def test_say_with_quoted_separator_runs_one_command():
    # typed input is not echoed: the text follows the prompt
    r = zarvo.run(["-Q-", "rem"], stdin=b"say 'a#b'\n")
    assert r.rc == 0, r
    assert r.out == "\nZarvo Linux  %s : executing: rem\n%sa#b\n%s" % (
        ECHO_VERSION.search(r.out).group(1), PROMPT, PROMPT), r
    r = zarvo.run(["say", "'a#b'"])
    assert r.rc == 0 and r.out == "a#b\n", r


# ------------------------------------------------------------ values as rc

def _typed_disk(cwd):
    import fixtures
    return fixtures.disk(os.path.join(cwd, "d.img"), 40960,
                         [(2048, 8192, 0xfb), (10240, 8192, 0xde),
                          (18432, 8192, 0xd9), (26624, 8192, 0xe4)])


# QUERY reports a partition type as its rc: a type that equals the quit,
# re-dispatch, not-a-command or mode-changed code is still only a value.
@pytest.mark.parametrize("pid,value", [(1, 251), (2, 222), (3, 217), (4, 228)])
def test_query_value_never_steers_the_shell(tmp_path, pid, value):
    _typed_disk(str(tmp_path))
    r = zarvo.run(["-e-", "-Q-", "mount -r:d.img -Q"], cwd=str(tmp_path),
                  stdin=f"query PT {pid}\nsay NEXT\n".encode())
    assert f"= {value:4d}  on partition {pid}" in r.out, r
    assert "NEXT\n" in r.out, r
    assert "RC:%-3d" % value in r.out, r
    for text in ("external", "not yet available", "not implemented", "trusted"):
        assert text not in r.out, r
    assert r.rc == 0, r
    # as the last command its value is the exit code
    r = zarvo.run(["-e-", f"mount -r:d.img -Q # query PT {pid}"], cwd=str(tmp_path))
    assert r.rc == value, r


# The PB item composes a command of its own: it uses the separator in force
# and its missing word never reaches the external runner.
@pytest.mark.parametrize("sep", ["#", "@"])
def test_query_composed_command_stays_inside_the_engine(tmp_path, sep):
    import fixtures
    path = fixtures.disk(os.path.join(tmp_path, "f.img"), 40960, [(2048, 38912, 0x06)])
    fixtures.fat(path, 2048, 38912, 16)
    r = zarvo.run(["-e-", f"-s:{sep}", f"mount -r:f.img -Q {sep} query PB 1"], cwd=str(tmp_path))
    # without a BOOT.INI file bootini answers the partition's own index
    assert re.search(r"Value          PB : 0x0001 = +1  on partition 1", r.out), r
    assert "trusted" not in r.out and "external" not in r.out, r
