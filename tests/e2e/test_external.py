"""External commands: trusted words, confirmation, output to stdout and the
log, exit status decoding, and no temporary file left behind."""
import os

import pytest

import zarvo


def _private_tmp():
    d = zarvo.workdir("zarvo-tmp-")
    return d, {"TMPDIR": d}


# (command words, engine switches, stdin, texts in stdout, texts absent, rc)
CASES = [
    ("trusted ls", ["ls"], [], None, ["marker.txt\n"], ["not a trusted command"], 0),
    ("trusted du", ["du", "-s", "marker.txt"], [], None, ["\tmarker.txt\n"], ["not a trusted command"], 0),
    ("untrusted, nobody answers", ["echo", "hi"], [], None,
     ["ECHO is not a trusted command!\nAre you sure you want to have :\n\necho hi\n\n"
      "executed as an external command ? [Y/N] : "], ["\nhi\n"], 0),
    ("untrusted, declined", ["echo", "hi"], [], b"n\n", [], ["\nhi\n"], 0),
    ("untrusted, accepted", ["echo", "hi"], [], b"y\n", ["\nhi\n"], [], 0),
    ("a word that only begins like a trusted one", ["ch"], [], None,
     ["CH is not a trusted command!"], [], 0),
    ("batch runs without asking", ["echo", "hi"], ["-b"], None, ["hi\n"], ["trusted"], 0),
    ("exit status", ["false"], ["-b"], None, ["message   1 : "], [], 1),
    ("exit status 3", ["sh", "-c", "'exit 3'"], ["-b"], None, [], [], 3),
    ("signal", ["kill", "-9", "$$"], ["-b"], None,
     ["External command ended by signal 9\n"], [], 252),
    ("not found", ["zarvo-no-such-program"], ["-b"], None, [], [], 127),
]


@pytest.mark.parametrize("name,words,switches,stdin,present,absent,rc", CASES,
                         ids=[c[0] for c in CASES])
def test_external_command(name, words, switches, stdin, present, absent, rc):
    cwd = zarvo.workdir()
    open(os.path.join(cwd, "marker.txt"), "w").close()
    tmp, env = _private_tmp()
    r = zarvo.run(["-e-"] + switches + words, cwd=cwd, stdin=stdin, env=env)
    assert r.rc == rc, r
    for t in present:
        assert t in r.out, r
    for t in absent:
        assert t not in r.out, r
    assert os.listdir(tmp) == [], "temporary output file left behind"
    assert sorted(os.listdir(cwd)) == ["marker.txt"], "a file was made in the working directory"


def test_output_reaches_stdout_and_the_log():
    cwd = zarvo.workdir()
    for n in ("alpha.txt", "beta.txt"):
        open(os.path.join(cwd, n), "w").close()
    tmp, env = _private_tmp()
    r = zarvo.run(["-e-", "-l:ext", "ls", "-1#cmd", "echo", "via", "cmd", "-B"], cwd=cwd, env=env)
    assert r.rc == 0, r
    log = open(os.path.join(cwd, "ext.log"), encoding="latin-1").read()
    for text in ("alpha.txt\nbeta.txt\n", "via cmd\n"):
        assert text in r.out, r
        assert text in log, log
    assert os.listdir(tmp) == []


def test_temporary_file_is_private():
    # The command sees its standard output as a file that nobody else can
    # open by name: it has no name at all.
    cwd = zarvo.workdir()
    tmp, env = _private_tmp()
    r = zarvo.run(["-e-", "-b", "ls", "-l", "/proc/self/fd/1"], cwd=cwd, env=env)
    assert r.rc == 0, r
    assert "(deleted)" in r.out, r
    assert os.listdir(tmp) == []


# The words after "cmd" (and "start") as the operator typed them, quotes kept: (the engine
# command, what the shell's command printed, what must not be in the output
# or on stderr, the files in the working folder afterwards)
CMD_QUOTED = [
    ("cmd echo 'x;echo SECOND' -B", "x;echo SECOND\n", "\nSECOND\n", ["a b", "marker.txt"]),
    ('cmd echo "1  2" -B', "\n1  2\n", "\n1 2\n", ["a b", "marker.txt"]),
    ("cmd ls 'a b'", "\na b\n", "cannot access", ["a b", "marker.txt"]),
    # a trusted first word ran a second command without the question
    ("cmd ls 'marker.txt;touch made'", "cannot access 'marker.txt;touch made'", "\nmarker.txt\n",
     ["a b", "marker.txt"]),
    # start hands its words to the shell the same way
    ("start 'x;echo SECOND'", "start", "\nSECOND\n", ["a b", "marker.txt"]),
]


@pytest.mark.parametrize("command,shown,absent,files", CMD_QUOTED, ids=[c[0] for c in CMD_QUOTED])
def test_cmd_keeps_a_quoted_value_one_value(command, shown, absent, files):
    cwd = zarvo.workdir()
    for n in ("marker.txt", "a b"):
        open(os.path.join(cwd, n), "w").close()
    tmp, env = _private_tmp()
    r = zarvo.run(["-e-", "-l:ext", command], cwd=cwd, env=env)
    text = r.out + r.err                      # the shell's own complaints go to stderr
    assert shown in text and absent not in text, r
    assert sorted(os.listdir(cwd)) == sorted(files + ["ext.log"]), os.listdir(cwd)
