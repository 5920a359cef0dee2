"""A host file the operator names that is a pipe (FIFO) with no process at
its other end ends the command with a message naming the pipe and an rc,
never a wait for ever: scripts, lists, images, logs and partition save
files, for reading and for writing. The engine runs under a timeout; a
hang fails the row. The pipe is named once, however many places a file
of that name is looked for in."""
import os
import subprocess

import pytest

import zarvo

S = 512


# The pipe's name, the command line (on a 16 MiB image d.img of zeros where
# needed) and the rc.
PIPES = [
    ("q.log", ["log", "q"], 110),
    ("q.log", ["-l:q", "say", "hi"], 110),
    ("p.zrv", ["run", "p"], 234),
    ("p.img", ["mount", "-r:p.img"], 15),
    ("p.img", ["im", "p.img"], 15),
    ("p.lsn", ["im", "d.img", "#", "import", "p"], 110),
    ("p.lsn", ["im", "d.img", "#", "export", "p"], 110),
    ("p.pd1", ["mount", "-r:d.img", "#", "psave", "1", "p"], None),
    ("p.pd1", ["mount", "-r:d.img", "#", "prestore", "1", "p"], None),
    ("p.imz", ["im", "d.img", "#", "restore", "p.imz"], None),
    ("p.img", ["im", "d.img", "#", "image", "p.img"], None),
    ("p.bin", ["mount", "-r:d.img", "#", "cr", "pri", "83", "4", "-I:p.bin", "-B"], 15),   # no partition left
]


@pytest.mark.parametrize("pipe,line,rc", PIPES, ids=[" ".join(p[1]) for p in PIPES])
def test_a_pipe_named_as_a_file_is_refused_not_waited_for(tmp_path, pipe, line, rc):
    d = str(tmp_path)
    with open(os.path.join(d, "d.img"), "wb") as f:
        f.write(bytes(32768 * S))
    os.mkfifo(os.path.join(d, pipe))
    try:
        r = zarvo.run(["-b", *line], cwd=d, timeout=20)
    except subprocess.TimeoutExpired:
        pytest.fail(f"{' '.join(line)} waits for the pipe {pipe}")
    assert r.out.count(f"'{pipe}' is a pipe") == 1, r          # said once, not per place looked in
    if rc is not None:
        assert r.rc == rc, r
    else:
        assert r.rc != 0, r
    with open(os.path.join(d, "d.img"), "rb") as f:
        assert f.read() == bytes(32768 * S)
