"""Scripts run by the engine: parameters, defaults, pragmas, error strategies,
missing scripts, over-long lines, CRLF files, which scripts are trusted and
the messages of a line that failed."""
import os
import re

import pytest

import fixtures as fx
import zarvo

FAIL = "cd /nonexistent-zarvo-dir"        # a command that fails with rc 2


def _dir(scripts, mode=0o644):
    cwd = zarvo.workdir()
    for name, text in scripts.items():
        p = os.path.join(cwd, name)
        with open(p, "wb") as f:
            f.write(text.encode("latin-1"))
        os.chmod(p, mode)
    return cwd


def _says(out):
    """The lines that "say" printed, marked with '>' by the scripts."""
    return [l[1:] for l in out.splitlines() if l.startswith(">")]


PARAMS = ";;defaultparam 2 two  ; comment\n;;defaultparam 3 three\nsay >[$0] [$1] [$2] [$3] [$4]\n"

# (script text, run arguments, stdin, lines said, rc)
CASES = [
    ("params", PARAMS, ["one"], None, ["[p] [one] [two] [three] []"], 0),
    ("params given", PARAMS, ["one", "2nd", "3rd", "4th"], None, ["[p] [one] [2nd] [3rd] [4th]"], 0),
    ("params quoted", PARAMS, ["'a b'", "'c d'"], None, ["[p] [a b] [c d] [three] []"], 0),
    ("param line empty", "$3\nsay >end\n", ["a"], None, ["end"], 0),
    ("comments", "; say >no\n;\n\nsay >yes\n", [], None, ["yes"], 0),
    ("unknown pragma", ";;colour red\nsay >on\n", [], None, ["on"], 0),
    ("ignore", f"{FAIL}\nsay >after\n", ["-E:i"], None, ["after"], 0),
    ("ignore pragma", f";;error i\n{FAIL}\nsay >after\n", [], None, ["after"], 0),
    ("quit", f"{FAIL}\nsay >after\n", ["-E:q"], None, [], 2),
    ("quit pragma", f";;error Q\n{FAIL}\nsay >after\n", ["-E:i"], None, [], 2),
    ("confirm no, yes", f"{FAIL}\nsay >second\nsay >third\n", ["-E:c"], "n\ny\n", ["third"], 0),
    ("confirm yes", f"{FAIL}\nsay >second\nsay >third\n", ["-E:c"], "y\n", ["second", "third"], 0),
    ("confirm nobody", f"{FAIL}\nsay >second\n", [], None, [], 2),
    ("single step", "say >one\nsay >two\n", ["-s"], "n\ny\n", ["two"], 0),
    ("singlestep pragma", ";;singlestep on\nsay >one\nsay >two\n", [], "y\nn\n", ["one"], 0),
    ("crlf", "; c\r\n\r\n;;defaultparam 1 d\r\nsay >[$1]\r\nsay >x\ry\r\n", [], None, ["[d]", "x y"], 0),
    ("long line", "say >before\nsay " + "z" * 300 + "\nsay >after\n", ["-E:i"], None, ["before", "after"], 0),
    ("long line quits", "say >before\nsay " + "z" * 300 + "\nsay >after\n", ["-E:q"], None, ["before"], 231),
    ("nested", "run inner.zrv deep\nsay >outer [$1]\n", ["top"], None, ["inner [deep]", "outer [top]"], 0),
]


@pytest.mark.parametrize("name,text,args,stdin,said,rc", CASES, ids=[c[0] for c in CASES])
def test_script(name, text, args, stdin, said, rc):
    cwd = _dir({"p.zrv": text, "inner.zrv": "say >inner [$1]\n"})
    r = zarvo.run(["-e-", "run", "p"] + args, cwd=cwd,
                  stdin=stdin.encode() if stdin is not None else None)
    assert r.rc == rc, r
    assert _says(r.out) == said, r


def test_confirm_shows_line_and_last_rc():
    cwd = _dir({"c.zrv": f"{FAIL}\nsay >second\nsay >third\n"})
    r = zarvo.run(["-e-", "run", "c", "-E:c"], cwd=cwd, stdin=b"n\nn\n")
    assert r.rc == 2, r                   # declined lines leave the failing rc
    assert ("Script line nr :  2,  Last RC was : 2\nNext command is:\n\nsay >second\n\n"
            "Execute this command ? [Y/N] : n\n") in r.out, r
    assert "Script line nr :  3,  Last RC was : 2\n" in r.out, r


def test_quit_strategy_message_and_batch_default():
    cwd = _dir({"q.zrv": f"{FAIL}\nsay >after\n"})
    r = zarvo.run(["-e-", "-b", "run", "q"], cwd=cwd)      # batch: quit is the default
    assert r.rc == 2, r
    assert "Aborting execution\n" in r.out, r
    assert _says(r.out) == [], r


def test_verbose_run():
    cwd = _dir({"v.zrv": "; note\nsay >$1\n;;prompt 1\n;;defaultparam 2 x\n"})
    r = zarvo.run(["-e-", "run", "v", "arg", "-v"], cwd=cwd)
    assert r.rc == 0, r
    for t in ["\nRUN native script : 'v.zrv'\n",
              "RUN skip line   1 : '; note'\n",
              "RUN exec line   2 : 'say >arg'\n",
              "RUN set prompting : 1\n",
              "RUN set  $2 value : 'x'\n"]:
        assert t in r.out, r


def test_missing_script():
    r = zarvo.run(["-e-", "run", "nothere"])
    assert r.rc == 234, r
    assert "Zarvo script file : 'nothere.zrv' not found\n" in r.out, r
    assert "Script file could not be opened" in r.out, r


def test_run_usage():
    r = zarvo.run(["-e-", "run", "-?"])
    assert r.rc == 0, r
    assert r.out.startswith("\nRun a SCRIPT-file with a sequence of commands to be executed\n"), r
    assert "   -E:c    = confirm by user on errors (default when interactive)\n" in r.out, r


def test_long_line_is_refused_not_split():
    cwd = _dir({"l.zrv": "say " + "a" * 255 + "#say >SPLIT\n"})
    r = zarvo.run(["-e-", "run", "l", "-E:i"], cwd=cwd)
    assert "Script line 1 is longer than 259 characters, it is not executed\n" in r.out, r
    assert "SPLIT" not in r.out, r


@pytest.mark.parametrize("mode,runs", [(0o644, True), (0o600, True), (0o666, False), (0o646, False)])
def test_profile_runs_only_when_trusted(mode, runs):
    cwd = _dir({"profile.zrv": "say >from profile\n"}, mode)
    r = zarvo.run(["-e-", "say", ">initial"], cwd=cwd)
    assert r.rc == 0, r
    if runs:
        assert _says(r.out) == ["from profile", "initial"], r
    else:
        assert _says(r.out) == ["initial"], r
        assert "'profile.zrv' must be owned by root or by you, and not be writable by others" in r.out, r


def test_script_found_along_path_only_when_trusted():
    bindir = _dir({"tool.zrv": "say >tool ran\n"})
    cwd = zarvo.workdir()
    env = {"PATH": bindir + ":" + os.environ.get("PATH", "")}
    r = zarvo.run(["-e-", "run", "tool"], cwd=cwd, env=env)
    assert r.rc == 0, r
    assert _says(r.out) == ["tool ran"], r
    os.chmod(os.path.join(bindir, "tool.zrv"), 0o666)
    r = zarvo.run(["-e-", "run", "tool"], cwd=cwd, env=env)
    assert _says(r.out) == [], r
    assert f"'{bindir}/tool.zrv' must be owned by root or by you" in r.out, r
    # Named with its path, the operator's choice stands.
    r = zarvo.run(["-e-", "run", os.path.join(bindir, "tool.zrv")], cwd=cwd, env=env)
    assert _says(r.out) == ["tool ran"], r


def test_script_running_itself_ends_with_message():
    cwd = _dir({"loop.zrv": "say >level\nrun loop\n"})
    r = zarvo.run(["-e-", "run", "loop"], cwd=cwd)
    assert r.rc == 252, r
    assert _says(r.out) == ["level"] * 16, r
    assert r.out.count("Script not run    : 'loop.zrv' would be nested more than 16 scripts deep\n") == 1, r


# A parameter substituted into a line stays one item: it adds no command.
@pytest.mark.parametrize("line", ["mount -r:$1", "say >$1", "say >'$1'", "say >\"$1\""])
def test_parameter_adds_no_command(line):
    cwd = _dir({"p.zrv": line + "\nsay >end\n"})
    r = zarvo.run(["-e-", "run", "p", "'a#touch X'", "-E:i"], cwd=cwd)
    assert not os.path.exists(os.path.join(cwd, "X")), r
    assert "'touch' is not a Zarvo command" not in r.out and "TOUCH" not in r.out, r
    assert _says(r.out)[-1] == "end", r
    if line.startswith("say"):
        assert _says(r.out)[0] == "a#touch X", r


def _endless(path):
    os.symlink("/dev/zero", path)


# A name that is no regular file is no script: a device that never ends
# (/dev/zero behind a link) was read for ever looking for the end of its
# first line. Refused at once, as a folder is; a profile of that kind is
# passed over and the initial command runs.
NOT_FILES = [
    ("endless device", "s.zrv", "run ./s.zrv", 234, []),
    ("endless device found by name", "s.zrv", "run s", 234, []),
    ("profile that is an endless device", "profile.zrv", "say >initial", 0, ["initial"]),
]


@pytest.mark.parametrize("name,file,command,rc,said", NOT_FILES, ids=[c[0] for c in NOT_FILES])
def test_a_script_that_is_no_regular_file_is_refused(name, file, command, rc, said):
    cwd = zarvo.workdir()
    _endless(os.path.join(cwd, file))
    r = zarvo.run(["-e-", "-b", *command.split()], cwd=cwd, timeout=20)
    assert r.rc == rc, r
    assert _says(r.out) == said, r
    if rc == 234:
        assert "s.zrv' not found\n" in r.out, r


# The rc of a script's failed line is explained again by the run that ran it
# and by the line that ran the run: those messages named the last sector shown
# ("at sector 0x00000005") and lost the system's reason, where the line's own
# message named the sector that failed. A raw image disk made with sfdisk; a
# read error from the fault injector.
FAILED_LINE = [
    # id, scripts, the one run, fault rules, the message every explanation prints
    ("past the store's end", {"t.zrv": "lsn 5\nlsn 40000\nsay >never\n"}, "t", None,
     "Zarvo message 245 : SN exceeds current limit at sector 0x00040000"),
    ("past the end, one script deeper", {"a.zrv": "run b\n", "b.zrv": "lsn 5\nlsn 40000\n"}, "a", None,
     "Zarvo message 245 : SN exceeds current limit at sector 0x00040000"),
    ("a read error", {"t.zrv": "lsn 5\nlsn 100\nsay >never\n"}, "t", "read:256;file:d.img",
     "Zarvo message  30 : Read error at sector 0x00000100 (Input/output error)"),
]


@pytest.mark.parametrize("name,scripts,script,faults,message", FAILED_LINE, ids=[c[0] for c in FAILED_LINE])
def test_every_explanation_of_a_failed_line_names_its_sector(name, scripts, script, faults, message):
    cwd = _dir(scripts)
    fx.disk(os.path.join(cwd, "d.img"), 0x20000, [(2048, 20480, 0x06)])
    r = zarvo.run(["-b", "mount", "-r:'d.img'", "-q", "#", "run", script],
                  cwd=cwd, env={"ZARVO_FAULTS": faults} if faults else None)
    said = re.findall(r"^Zarvo message .*$", r.out, re.M)
    assert len(said) >= 3, r                      # the line's, the run's, the command line's
    assert set(said) == {message}, r
    assert "never" not in _says(r.out), r
