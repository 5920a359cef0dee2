"""The support library's standard commands run through the engine: each row
is a command line, its standard input, the exact output or the texts it must
show, and the rc."""
import os
import time

import pytest

import zarvo

ENV = {"COMSPEC": ""}       # "cmd" without arguments must not start a shell here

RADIX_USAGE = ("\nSet mcs-number Radix mask, default 0x2a\n\n Usage: set radix H | 0 | mask\n\n"
               "   H    = all classes set to HEX\n"
               "   0    = all classes set to DECimal\n"
               "   mask = classes with bit SET will be HEX\n"
               "          all others are DECimal\n\n"
               "Number Radix class mask currently set to: ")

LIB_SET = ("\nSet program property to specified value, or show current\n\n"
           " Usage:  set  property  value\n"
           "\nQxWindows SET properties are :\n"
           "  SCREEN       : on  | off\n"
           "  ANSI-colors  : on  | off\n"
           "  ASCii-7bit   : on  | off\n"
           "  TYPEahead    : on  | off\n"
           "  Radix        : H   |  0  | mask\n"
           "  PRIOrity     : Min | Low | Std | High | maX | Query\n\n")

# (command words, stdin, exact stdout or None, texts that must appear, rc)
EXACT = [
    (["say", "hello", "world"], None, "hello world\n", [], 0),
    (["say"], None, "\n", [], 0),
    (["screen"], None, "Screen output is switched on.\n", [], 0),
    (["screen", "off#say", "hidden#screen"], None, "", [], 1),
    (["screen", "0#screen", "ON#say", "back"], None, "back\n", [], 0),
    (["set", "screen", "off#say", "hidden#set", "screen", "1#say", "shown"], None, "shown\n", [], 0),
    (["set", "radix"], None, RADIX_USAGE + "0x0000002a = 42\n", [], 0),
    (["set", "radix", "h#set", "radix"], None, RADIX_USAGE + "0xffffffff = 4294967295\n", [], 0),
    (["set", "radix", "0#set", "radix"], None, RADIX_USAGE + "0x00000000 = 0\n", [], 0),
    (["set", "radix", "0x10#set", "radix"], None, RADIX_USAGE + "0x00000010 = 16\n", [], 0),
    (["set", "ansi", "off#set", "ansi"], None,
     "\nSet usage of ANSI color for text output\n\n Usage: set ansi on | off\n\nANSI is currently OFF\n\n", [], 0),
    (["set", "asc", "8#set", "ascii"], None,
     "\nSet ASCII output to 7-bit only\n\n Usage: set ascii 7 | 8\n\nASCII is currently 8-bit\n\n", [], 0),
    (["set", "asc", "on#set", "asc"], None,
     "\nSet ASCII output to 7-bit only\n\n Usage: set asc 7 | 8\n\nASCII is currently 7-bit\n\n", [], 0),
    (["set", "type", "off#set", "typeahead"], None,
     "\nSet keyboard type-ahead Usage: set typeahead on | off\n\nTYPEahead is currently set: off\n", [], 0),
    (["set", "prio"], None, "\nRelative priority : High\n\n", [], 0),
    (["set", "prio", "min"], None, "\nRelative priority : Minimum\n\n", [], 0),
    (["set", "PRIORITY", "x"], None, "\nRelative priority : maXimum\n\n", [], 0),
    (["set", "prio", "q"], None, "\nRelative priority : High\n\n", [], 0),
    (["set"], None, LIB_SET + "Zarvo Linux SET properties are :\n"
     "  SEParator       : character\n  PEDantic mode   : on | off\n", [], 0),
    (["set", "colour", "x"], None, "SET property name : 'colour' unknown\n", [], 0),
    (["exist", "there.txt"], None, "File 'there.txt' does exist\n", [], 0),
    (["exist", "gone.txt"], None, "File 'gone.txt' does NOT exist\n", [], 0),
    (["exist"], None, "", [], 0),
    (["trace"], None, "Funct trace level : 0  trace to nowhere!\n", [], 0),
    (["trace", "5", "-s"], None, "Funct trace level : 5  trace to screen only\n", [], 0),
    (["trace", "1"], None, "Funct trace level : 1  trace to Window title-bar\n", [], 0),
    (["cmd"], None, "No command processor defined in 'COMSPEC' environment variable\n", [], 0),
    (["sleep", "1", "-q"], None, "", [], 0),
    (["sleep", "0"], None, "\nSleeping for 1 seconds ...\n", [], 0),
    # a refused number is not used: the radix stays, nothing sleeps
    (["set", "radix", "zz#set", "radix"], None, None, ["Value 'zz' is not a number", "0x0000002a = 42\n"], 0),
    (["sleep", "zz"], None,
     "\nValue 'zz' is not a number\n\nZarvo message 231 : Specified value is not acceptable\n\n\n", [], 231),
    # confirm answered through a pipe: j/J/y/Y yes, anything else no (225)
    (["confirm", "-y"], "j\n", "\nContinue ? [Y/N] : j\n", [], 0),
    (["confirm", "-y"], "J\n", "\nContinue ? [Y/N] : J\n", [], 0),
    (["confirm", "-y"], "Y\n", "\nContinue ? [Y/N] : Y\n", [], 0),
    (["confirm", "-y"], "y\n", "\nContinue ? [Y/N] : y\n", [], 0),
    (["confirm", "-y"], "n\n", None, ["\nContinue ? [Y/N] : n\n", "message 225 : "], 225),
    (["confirm", "-y"], "\x1b\n", None, ["\nContinue ? [Y/N] : Abort!\n", "message 225 : "], 225),
    (["confirm", "-y"], "", None, ["\nContinue ? [Y/N] : ", "message 225 : "], 225),
    (["confirm", "Format~the~disk", "-y"], "y\n", "\nFormat\nthe\ndisk ? [Y/N] : y\n", [], 0),
    (["confirm"], "\n", "\nContinue ?\nPress [Space-bar] to continue ...\n", [], 0),
    (["confirm", "Read", "this"], " \n", "\nRead this\nPress [Space-bar] to continue ...\n", [], 0),
    (["confirm", "Read", "this"], "\x1b\n", None, ["\nRead this\n", "message 225 : "], 225),
    (["confirm", "-n"], None, "\nContinue ?\n", [], 0),
]


def _fixture(cwd):
    with open(os.path.join(cwd, "there.txt"), "w") as f:
        f.write("x")
    os.mkdir(os.path.join(cwd, "sub"))


@pytest.mark.parametrize("words,stdin,exact,texts,rc", EXACT,
                         ids=[" ".join(c[0]) + (f" <{c[1]!r}" if c[1] else "") for c in EXACT])
def test_standard_command(words, stdin, exact, texts, rc):
    cwd = zarvo.workdir()
    _fixture(cwd)
    r = zarvo.run(["-e-"] + words, cwd=cwd, env=ENV,
                  stdin=stdin.encode("latin-1") if stdin is not None else None)
    assert r.rc == rc, r
    if exact is not None:
        assert r.out == exact, r
    for t in texts:
        assert t in r.out, r


def test_screen_off_still_reaches_the_log():
    r = zarvo.run(["-e-", "-l:scr", "screen", "off#say", "hidden#screen"])
    assert r.rc == 1, r
    assert "hidden" not in r.out and "Screen output" not in r.out, r
    log = open(os.path.join(r.cwd, "scr.log"), encoding="latin-1").read()
    assert "hidden\n" in log
    assert "Screen output is switched off.\n" in log


def test_log_opens_reopens_and_closes():
    r = zarvo.run(["-e-", "log", "mine#say", "one#log#say", "outside#log", ".#say", "two#log"])
    assert r.rc == 0, r
    assert "Appending to log  : 'mine.log'" in r.out, r
    assert r.out.count("Closing logfile   : 'mine.log'\n") == 2, r
    log = open(os.path.join(r.cwd, "mine.log"), encoding="latin-1").read()
    assert "one\n" in log and "two\n" in log and "outside" not in log, log


def test_trace_to_a_file_opens_it_as_the_log():
    r = zarvo.run(["-e-", "trace", "tr#trace", "0#say", "done"])
    assert r.rc == 0, r
    assert "Funct trace level : 100  trace to logfile only\n" in r.out, r
    assert "Funct trace level : 0  trace to logfile only\n" in r.out, r
    assert os.path.exists(os.path.join(r.cwd, "tr.log"))


# A log the command names but cannot open is a failure (110), not a run
# that goes on unlogged under rc 0; the file behind a link stays as it was.
# (command words, the name in the refusal)
LOG_REFUSED = [
    (["log", "link.log"], "link.log"),
    (["trace", "link.log"], "link.log"),
    (["log", "nodir/x"], "nodir/x.log"),
    (["log", "."], "."),
    (["-l:link", "say", "ran"], "link.log"),       # the program's switch: the run does not go unlogged
    (["-l:nodir/x", "say", "ran"], "nodir/x.log"),
]


@pytest.mark.parametrize("words,name", LOG_REFUSED, ids=[" ".join(c[0]) for c in LOG_REFUSED])
def test_a_log_that_cannot_be_opened_is_refused(words, name):
    cwd = zarvo.workdir()
    with open(os.path.join(cwd, "target.log"), "w") as f:
        f.write("kept\n")
    os.symlink("target.log", os.path.join(cwd, "link.log"))
    r = zarvo.run(["-e"] + words, cwd=cwd)
    assert r.rc == 110, r
    assert f"Error opening log : '{name}'\n" in r.out, r
    assert "Open failure" in r.out and "ran" not in r.out, r
    with open(os.path.join(cwd, "target.log")) as f:
        assert f.read() == "kept\n"


# A log that stops taking lines (here the file size limit; a full disk the
# same) is ended with one message on the screen: the run goes on and ends as
# before, and nobody takes the cut log for whole. (program switches, the
# command line before "help" fills the log)
LOG_WRITE_FAILS = [
    (["-l:run"], "say start"),
    ([], "log run"),
    ([], "log run -r"),                 # closed and opened again per line
    ([], "trace run # trace 0"),
]


@pytest.mark.parametrize("switches,first", LOG_WRITE_FAILS, ids=[c[1] for c in LOG_WRITE_FAILS])
def test_a_log_that_stops_taking_lines_is_ended_with_a_message(switches, first):
    import resource
    import subprocess
    cwd = zarvo.workdir()
    limit = 2048

    def small_files():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    proc = subprocess.run([zarvo.ENGINE, "-d:0"] + zarvo.QUIET + switches + ["-e-", first + " # help # say END"],
                          cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, env=zarvo.clean_env(), timeout=60,
                          preexec_fn=small_files)
    out = proc.stdout.decode("latin-1")
    assert proc.returncode == 0, out
    assert out.count("Error writing log  : 'run.log', logging stopped\n") == 1, out
    assert out.rstrip().endswith("END"), out
    assert os.path.getsize(os.path.join(cwd, "run.log")) <= limit


# The same when the line that the log cannot take is its own closing line:
# the log ended itself while it was being closed, and the close then closed
# it a second time (a crash). Each row closes the log its way; the file size
# limit is the log's size just before that line, measured in a first run.
LOG_CLOSE_FAILS = [
    (["-l:run"], "say start"),                       # closed as the run ends
    ([], "log run # say start # log"),               # closed by the command
    ([], "log run # say start # log other"),         # closed for another log
]


@pytest.mark.parametrize("switches,commands", LOG_CLOSE_FAILS, ids=[c[1] for c in LOG_CLOSE_FAILS])
def test_a_log_that_cannot_take_its_closing_line_ends_once(switches, commands):
    import resource
    import subprocess

    def engine(limit=None):
        cwd = zarvo.workdir()

        def small_files():
            if limit is not None:
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        proc = subprocess.run([zarvo.ENGINE, "-d:0"] + zarvo.QUIET + switches + ["-e-", commands + " # say END"],
                              cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=zarvo.clean_env(), timeout=60,
                              preexec_fn=small_files)
        with open(os.path.join(cwd, "run.log"), "rb") as f:
            log = f.read()
        return proc, log

    whole, log = engine()
    assert whole.returncode == 0, whole
    at = log.find(b"Closing logfile   : 'run.log'")
    assert at > 0, log
    proc, cut = engine(at)
    out = proc.stdout.decode("latin-1")
    assert proc.returncode == 0, (proc.returncode, out)
    assert out.count("Error writing log  : 'run.log', logging stopped\n") == 1, out
    assert "END" in out, out
    assert cut == log[:at]


def test_cd_changes_the_working_directory():
    cwd = os.path.realpath(zarvo.workdir())
    _fixture(cwd)
    r = zarvo.run(["-e-", "cd", "sub#exist", "there.txt#cd", "..#exist", "there.txt"], cwd=cwd)
    assert r.rc == 0, r
    assert r.out == (f"\nWorking directory : {cwd}/sub/\n"
                     "File 'there.txt' does NOT exist\n"
                     f"\nWorking directory : {cwd}/\n"
                     "File 'there.txt' does exist\n"), r
    r = zarvo.run(["-e-", "cd", "nowhere"], cwd=cwd)
    assert r.rc == 2, r                       # the failure, and the line all the same
    assert f"\nWorking directory : {cwd}/\n" in r.out, r
    r = zarvo.run(["-e-", "cd", "/"], cwd=cwd)
    assert r.out.startswith("\nWorking directory : /\n"), r


@pytest.mark.parametrize("seconds", [1, 2])
def test_sleep_takes_at_least_the_time(seconds):
    start = time.monotonic()
    r = zarvo.run(["-e-", "sleep", str(seconds)])
    took = time.monotonic() - start
    assert r.rc == 0, r
    assert r.out == f"\nSleeping for {seconds} seconds ...\n", r
    assert took >= seconds


def test_start_runs_through_the_command_runner():
    # There is no "start" program on Linux; the command runner says so and
    # its exit status comes back decoded.
    r = zarvo.run(["-e-", "start", "x"])
    assert r.rc == 127, r


def test_cmd_runs_an_external_command():
    r = zarvo.run(["-e-", "cmd", "echo", "hello"])       # not trusted, nobody answers
    assert r.rc == 0, r
    assert "ECHO is not a trusted command!" in r.out, r
    assert "\nhello\n" not in r.out, r
    r = zarvo.run(["-e-", "cmd", "echo", "hello", "-B"])
    assert r.rc == 0, r
    assert r.out == "hello\n", r


def test_trace_argument_writes_its_log_and_nothing_to_stdout():
    # A first argument of a dash and digits is the trace level; level 100
    # traces into ZRV-100.log, not onto the screen.
    r = zarvo.run(["-100", "-d:0", "-a", "-B-", "-t-", "say", "x"], std=False)
    assert r.rc == 0, r
    assert r.out.splitlines()[0] == "x", r
    assert "Enter func" not in r.out and "Ret" not in r.out, r
    with open(os.path.join(r.cwd, "ZRV-100.log"), encoding="latin-1") as f:
        log = f.read()
    for line in ("Enter func : zrvSingleCommand", "Enter func : QxStdCommand"):
        assert line in log, log
    assert "zrvSingleCommand" in [l.split()[-1] for l in log.splitlines() if "Ret" in l], log


def test_trace_to_screen_has_no_colours_on_a_pipe():
    # colours are decided before the first trace line: none into a pipe
    r = zarvo.run(["-100s", "-d:0", "-B-", "-t-", "say", "x"], std=False)
    assert r.rc == 0, r
    assert r.out.startswith(" Enter func : main\n"), r.out[:200]
    assert "\x1b" not in r.out, r.out[:200]
