"""Harness for process-level tests: runs the engine the way its users do.

Every run happens in a fresh temporary directory (under the test's tmp_path,
see conftest.py), with stdin from /dev/null, without TERM/QXTERM/ZARVOTRACE,
never on a real disk (-d:0).
"""
import os
import re
import subprocess
import tempfile

import fixtures as fx

ENGINE = os.environ.get("ZARVO_ENGINE", "")
WIN_ENGINE = os.environ.get("ZARVO_WIN_ENGINE", "")
QUIET = ["-a", "-B-", "-t-"]


def clean_env(extra=None):
    env = {k: v for k, v in os.environ.items()
           if k not in ("TERM", "QXTERM", "ZARVOTRACE", "COLUMNS", "LINES")}
    if extra:
        env.update(extra)
    return env


class Result:
    def __init__(self, proc, cwd):
        self.rc = proc.returncode
        self.out = proc.stdout.decode("latin-1")
        self.err = proc.stderr.decode("latin-1")
        self.raw = proc.stdout
        self.cwd = cwd

    def __repr__(self):
        return f"rc={self.rc}\n--- stdout ---\n{self.out}\n--- stderr ---\n{self.err}"


def run(args, cwd=None, stdin=None, env=None, timeout=120, std=True):
    """Run the engine; args is a list. std adds -d:0 and the quiet switches."""
    if cwd is None:
        cwd = tempfile.mkdtemp(prefix="zarvo-")
    argv = [ENGINE]
    if std:
        argv += ["-d:0"] + QUIET
    argv += list(args)
    proc = subprocess.run(argv, cwd=cwd, input=stdin,
                          stdin=None if stdin is not None else subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=clean_env(env), timeout=timeout)
    return Result(proc, cwd)


def script(cwd, lines, args=(), name="t.zrv", **kw):
    """Runs command lines as an engine script, errors ignored (-E:i), so
    every line runs whatever the one before answered; kw go to run."""
    return run(list(args) + ["run", fx.script(cwd, lines, name), "-E:i"], cwd=cwd, **kw)


def workdir(prefix="zarvo-"):
    """A fresh working folder for one engine run (under the test's tmp_path)."""
    return tempfile.mkdtemp(prefix=prefix)


def line(*commands):
    """The program arguments of one command line: the commands joined by the
    separator. A command is a list of words, or a text split at blanks
    outside quotes (a quoted value stays one word, its quotes kept)."""
    args = []
    for i, c in enumerate(commands):
        if i:
            args.append("#")
        args += list(c) if not isinstance(c, str) else re.findall(r"(?:[^\s'\"]+|'[^']*'|\"[^\"]*\")+", c)
    return args


def batch(cwd, *commands, switches=(), **kw):
    """The engine in batch mode (-b) on one line of the commands (each a
    text or word list); switches come first, kw go to run."""
    return run([*switches, "-b", *line(*commands)], cwd=cwd, **kw)


ANSI = re.compile(r"\x1b\[[\d;]*m")


def mounted(cwd, *words, img="disk.img", opts=(), open="mount -r:", args=(), plain=False, **kw):
    """The engine on an image of the working folder: the image opened
    (open and its name: "mount -r:" a raw image disk, "im " a volume) with
    opts, then # and the words if any (program arguments as they stand).
    args come before it all (-b for batch); kw go to run (stdin, env,
    timeout); plain takes colour sequences out of the output."""
    rest = ["#", *words] if words else []
    r = run([*args, *(open + img).split(" "), *opts, *rest], cwd=cwd, **kw)
    if plain:
        r.out = ANSI.sub("", r.out)
    return r


def mounted_line(cwd, *commands, **kw):
    """As mounted, with each command a text or word list of its own."""
    return mounted(cwd, *line(*commands), **kw)


def image_line(path, *commands, **kw):
    """As mounted_line on the image at path, run in its folder."""
    return mounted_line(os.path.dirname(path), *commands, img=os.path.basename(path), **kw)


def win_available():
    return bool(WIN_ENGINE) and os.path.exists(WIN_ENGINE)


def wine_prefix():
    """The wine prefix of the Windows engine, in its build tree, made once.

    The first start of wine creates the prefix, and a second start beside it
    on the half-made prefix fails; so the prefix is made under a lock by
    whoever finds it missing (CTest's setup test, before every other test),
    and marked ready once an engine started in it."""
    import fcntl
    prefix = os.path.join(os.path.dirname(WIN_ENGINE), "wineprefix")
    ready = prefix + ".ready"
    if os.path.exists(ready):
        return prefix
    with open(prefix + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(ready):
            with tempfile.TemporaryDirectory(prefix="zarvo-wine-") as cwd:
                r = _wine(["-d:0", "-a", "-B-"], cwd, prefix, 600)
                if r.rc != 0:             # a prefix left half-made by a killed start
                    r = _wine(["-d:0", "-a", "-B-"], cwd, prefix, 600)
            assert r.rc == 0, f"wine did not start the engine in {prefix}: {r}"
            open(ready, "w").close()
    return prefix


def _wine(argv, cwd, prefix, timeout, env=None):
    import shutil
    wine = shutil.which("wine") or shutil.which("wine64")
    assert wine, "wine is installed by scripts/setup"
    env = clean_env(dict(env or {}, WINEPREFIX=prefix, WINEDEBUG="-all", DISPLAY=""))
    proc = subprocess.run([wine, WIN_ENGINE] + list(argv), cwd=cwd,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, env=env, timeout=timeout)
    r = Result(proc, cwd)
    r.out = r.out.replace("\r\n", "\n")
    return r


def run_wine(argv, cwd, timeout=300, env=None, prefix=None):
    """Runs the Windows engine under wine with the prefix of its build tree
    (or the prefix given).

    argv is the engine's argument list (nothing is added), env what the
    engine's environment adds; returns a Result whose out has CRLF turned
    into LF."""
    return _wine(argv, cwd, prefix or wine_prefix(), timeout, env)


if __name__ == "__main__":
    # CTest's setup test: the wine prefix, before the tests that start wine.
    if win_available():
        print("wine prefix ready:", wine_prefix())
    else:
        print("no Windows engine: no wine prefix")
