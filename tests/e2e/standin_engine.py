#!/usr/bin/python3
"""Stand-in for the engine program in the wizard's GUI tests.

Put next to a copy of the wizard under the engine's name. It appends one
JSON record per start to argv.log in its own folder (argument vector,
working directory, what its stdin and stdout are, its user id) and then
plays the scenario in scenario.json (same folder) for the command word:

  "list":   text written to the log file named by -l: (the listing run)
  "list_gate": the listing waits until that file name appears beside it
  "qvgrab" / "qvexpand": {"steps": [...], "exit": code}
     a step is {"out": text} (written to stdout at once),
               {"gate": name}  (waits until the file name appears beside it),
               {"create": true} (creates the image file named by argument 4,
                  with .hdd added when it has no extension),
     {"stubborn": true} (from here on a SIGTERM is recorded and ignored),
     {"die": n} (ends the stand-in by signal n, as a crash or another
                 program's kill would),
     {"linger": true} (starts a process that holds its standard output
                 open after the stand-in has ended; its pid is recorded)
A SIGTERM is recorded ("signal": 15) and ends the run by that signal; as the
engine does, the stand-in keeps a SIGTERM that its caller ignored ignored.
"""
import json
import os
import signal
import stat
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def record(entry):
    with open(os.path.join(HERE, "argv.log"), "a") as f:
        f.write(json.dumps(entry) + "\n")


def on_term(signum, frame):
    record({"signal": signum})
    signal.signal(signum, signal.SIG_DFL)
    os.kill(os.getpid(), signum)


def describe(fd):
    st = os.fstat(fd)
    null = os.stat("/dev/null")
    if stat.S_ISCHR(st.st_mode) and st.st_rdev == null.st_rdev:
        return "null"
    if stat.S_ISFIFO(st.st_mode):
        return "pipe"
    return "other"


def unquote(word):
    if len(word) >= 2 and word[0] == word[-1] and word[0] in "\"'":
        return word[1:-1]
    return word


def on_term_ignored(signum, frame):
    record({"signal": signum, "ignored": True})


def main():
    if signal.getsignal(signal.SIGTERM) != signal.SIG_IGN:
        signal.signal(signal.SIGTERM, on_term)
    argv = sys.argv
    record({"argv": argv, "cwd": os.getcwd(), "stdin": describe(0), "stdout": describe(1),
            "uid": os.getuid(), "pid": os.getpid()})
    with open(os.path.join(HERE, "scenario.json")) as f:
        scenario = json.load(f)
    log = next((a[3:] for a in argv[1:] if a.startswith("-l:")), None)
    if log is not None:
        if "list_gate" in scenario:        # the listing answers when the gate opens
            while not os.path.exists(os.path.join(HERE, scenario["list_gate"])):
                time.sleep(0.02)
        with open(log, "w") as f:
            f.write(scenario.get("list", ""))
        return 0
    word = next((a for a in argv[1:] if not a.startswith("-")), "")
    run = scenario.get(word, {"steps": [], "exit": 1})
    for step in run["steps"]:
        if "out" in step:
            sys.stdout.write(step["out"])
            sys.stdout.flush()
        elif "gate" in step:
            gate = os.path.join(HERE, step["gate"])
            while not os.path.exists(gate):
                time.sleep(0.02)
        elif "die" in step:
            if step["die"] != signal.SIGKILL:
                signal.signal(step["die"], signal.SIG_DFL)
            os.kill(os.getpid(), step["die"])
            time.sleep(60)
        elif "linger" in step:
            holder = subprocess.Popen(["sleep", "120"], stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                      start_new_session=True)
            record({"linger": holder.pid})
        elif "stubborn" in step:
            signal.signal(signal.SIGTERM, on_term_ignored)
        elif "create" in step:
            name = unquote(argv[4])
            if "." not in os.path.basename(name):
                name += ".hdd"             # the engine's default extension
            with open(name, "wb") as f:
                f.write(b"\0" * 4096)
    return run.get("exit", 0)


if __name__ == "__main__":
    sys.exit(main())
