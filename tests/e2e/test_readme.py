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
    for name in ("sample.img", "fat1.imz", "zarvolin", "dofat.zrv", "zrvdisk.zrv"):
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
    # The analysis scripts went with the engine: a newcomer's zrvcheck works there.
    r = subprocess.run(["./zarvolin", "-d:0", "mount -r:sample.img # zrvcheck 1"], cwd=str(folder),
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, timeout=120)
    out = r.stdout.decode("latin-1")
    assert r.returncode == 0 and "Zarvo message" not in out, out
    assert "Finished CHKPART analysis for partition: 1" in out, out
    result = (folder / "zrvcFAT.p01").read_text(encoding="latin-1")
    assert "FAT DIRTY status  : 0x00 = CLEAN" in result, result


def interactive_line():
    text = open(os.path.join(ROOT, "README.md")).read()
    section = text.split("## First steps", 1)[1].split("\n## ", 1)[0]
    lines = [line.strip() for line in section.splitlines() if line.strip().startswith("./zarvolin") and "-Q-" in line]
    assert len(lines) == 1, lines
    return lines[0].split()[1:]


def test_interactive_start_as_typed(tmp_path):
    """The prompt the README shows: past the start-up box a typed line runs
    whole, and quit ends the program."""
    import terminal
    img = tmp_path / "sample.img"
    with open(img, "wb") as f:
        f.truncate(64 << 20)
    subprocess.run(["sfdisk", "-q", str(img)], input=b"label: dos\nstart=2048, size=40960, type=6\n",
                   check=True, stdout=subprocess.DEVNULL,
                   env=dict(os.environ, PATH=os.environ["PATH"] + ":/usr/sbin:/sbin"))
    t = terminal.Tmux(interactive_line(), str(tmp_path))
    try:
        t.wait_for("Press [Space-bar]")
        t.keys("Space")
        t.wait_for("Zarvo Linux;  Cmd : ")
        t.text("mount -r:sample.img # part")
        t.keys("Enter")
        screen = t.wait_for("Zarvo Linux;  Cmd : ", count=2)
        assert "executing: mount -r:sample.img" in screen, screen
        assert "FAT16" in screen, screen
        t.text("quit")
        t.keys("Enter")
        assert t.wait_exit() == 0
    finally:
        t.close()
