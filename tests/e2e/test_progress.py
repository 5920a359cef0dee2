"""The GUI progress protocol as the image wizard reads it: with -q -G the
engine's standard output carries progress lines and message lines only."""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import zarvo

# Six characters of percentage ("%.1lf%%" padded or cut), then the suffix.
PROGRESS = re.compile(rb"^(?P<field>(?=\d)[\d.% ]{6})(?P<suffix> \S+ \d+ of \d+|, listed: \d+)?$")
PERCENT = re.compile(rb"^\d{1,3}\.\d% *$")
MESSAGE = re.compile(rb"^Message +\d+ : [\x20-\x7e]*$")


def wizard_read(args, cwd):
    """Starts the engine like the wizard does (argument vector, stdin from
    /dev/null, stdout on a pipe) and reads its output in chunks of at most
    256 bytes. Returns the exit code, the raw bytes, the percentages taken
    from lines that begin with a digit and the other lines (messages)."""
    proc = subprocess.Popen([zarvo.ENGINE, "-d:0"] + args, cwd=cwd, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=zarvo.clean_env())
    raw = b""
    while True:
        chunk = os.read(proc.stdout.fileno(), 256)
        if not chunk:
            break
        raw += chunk
    # A busy reader gets several lines, or part of one, per chunk: classify
    # whole lines, not chunks.
    percents, messages = [], []
    for line in raw.split(b"\n")[:-1]:
        if line[:1].isdigit():
            percents.append(int(re.match(rb"\d+", line).group()))
        else:
            messages.append(line + b"\n")
    err = proc.stderr.read()
    rc = proc.wait(timeout=120)
    return rc, raw, percents, messages, err


def check_protocol(raw):
    """Every byte belongs to a progress line or a message line."""
    assert raw == b"" or raw.endswith(b"\n"), raw[-80:]
    lines = raw.split(b"\n")[:-1] if raw else []
    kinds = []
    for line in lines:
        m = PROGRESS.match(line)
        if m and PERCENT.match(m.group("field")):
            kinds.append("p")
        elif MESSAGE.match(line):
            kinds.append("m")
        else:
            raise AssertionError(f"not a protocol line: {line!r}")
    return lines, kinds


def test_scan_of_large_sparse_image_reports_progress_only(tmp_path):
    d = str(tmp_path)
    fx.blank(os.path.join(d, "big.img"), 2 * 1024 * 1024)        # 1 GiB, sparse
    fx.script(d, ["im big.img", "pritems 1 partition"], "profile.zrv")
    rc, raw, percents, messages, err = wizard_read(["-q", "-G", "scan"], d)
    assert rc == 0, (rc, raw, err)
    lines, kinds = check_protocol(raw)
    assert set(kinds) == {"p"}, raw
    assert messages == [], messages
    assert percents and percents[0] == 0 and percents[-1] == 100, raw
    assert percents == sorted(percents), raw
    # the item count of "pritems" rides along, in the form the wizard parses
    assert all(line.endswith(b" partition 1 of 1") for line in lines), raw
    assert lines[-1] == b"100.0% partition 1 of 1", raw


def test_failing_command_gives_one_message_line(tmp_path):
    rc, raw, percents, messages, err = wizard_read(["-q", "-G", "im", "missing.img"], str(tmp_path))
    assert rc == 2
    assert raw == b"Message    2 : File not found\n", raw
    assert percents == []


def test_quiet_without_gui_writes_nothing(tmp_path):
    d = str(tmp_path)
    fx.blank(os.path.join(d, "small.img"), 4096)
    fx.script(d, ["im small.img"], "profile.zrv")
    rc, raw, *_ = wizard_read(["-q", "scan"], d)
    assert rc == 0
    assert raw == b""


def test_screen_progress_is_dots(tmp_path):
    d = str(tmp_path)
    fx.blank(os.path.join(d, "small.img"), 0x4000)           # 8 MiB: 64 KiB a dot
    r = zarvo.script(d, ["im small.img", "scan"])
    scan = fx.section(r.out, "scan")
    assert "SectorScan method : Fast Read-only, buffer    63 sect" in scan, scan
    assert "Progress 64 KiB/. : 00000000  " in scan, scan
    assert "." * 48 in scan, scan
    assert "No bad sectors were detected during the scan." in scan, scan


def test_question_under_gui_stays_off_stdout_and_answers_no(tmp_path):
    # the question of "image" goes to the log only; unanswered, it is No
    d = str(tmp_path)
    fx.blank(os.path.join(d, "small.img"), 4096)
    rc, raw, percents, messages, err = wizard_read(
        ["-a", "-B-", "-q", "-G", "-l:run", "im", "small.img", "#", "image", "gui", "-z"], d)
    assert rc == 250, (rc, raw, err)
    lines, kinds = check_protocol(raw)
    assert raw == b"Message  250 : Function aborted or skipped, no changes made\n", raw
    assert not os.path.exists(os.path.join(d, "gui.imz"))
    with open(os.path.join(d, "run.log"), encoding="latin-1") as f:
        log = f.read()
    assert "to compressed imagefile gui.imz ?" in log and "[Y/N] : N" in log, log
