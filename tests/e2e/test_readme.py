"""The README's first steps work as typed: scripts/demo (with the engine of
this build) leaves the sample disk in the folder it names, and each engine
line of the section runs there in turn, checked against sfdisk and the
recovered file."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
import zarvo
from fixtures import sfdisk_dump

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def first_steps():
    text = open(os.path.join(ROOT, "README.md")).read()
    section = text.split("## First steps", 1)[1].split("\n## ", 1)[0]
    return [line.strip() for line in section.splitlines() if line.startswith("    ./zarvolin")]


def test_first_steps_work_as_typed(tmp_path):
    folder = tmp_path / "my demo"
    env = zarvo.clean_env({"PATH": os.environ["PATH"] + ":/usr/sbin:/sbin"})
    demo = subprocess.run([os.path.join(ROOT, "scripts", "demo"), str(folder)], cwd=str(tmp_path),
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          env=env, timeout=300)
    out = demo.stdout.decode("latin-1")
    assert demo.returncode == 0, out
    assert "are in %s" % folder in out, out
    assert "Imagefile 'fat1.imz' verified without errors." in out, out
    for name in ("sample.img", "fat1.imz", "zarvolin"):
        assert (folder / name).exists(), name
    lines = first_steps()
    assert len(lines) == 5, lines
    for line in lines:
        # The shell takes each line as the reader's would (the trailing
        # "# ..." is its comment).
        r = subprocess.run(["bash", "-c", line], cwd=str(folder), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, env=env, timeout=120)
        assert r.returncode == 0, (line, r.stdout.decode("latin-1"))
    assert len(sfdisk_dump(str(folder / "sample.img"))) == 3
    assert (folder / "saved" / "README.TXT").read_bytes() == b"Zarvo sample file\n"
