"""The Windows image wizard under wine on a private X server: an inspector
program (built here with mingw) reads and clicks its controls by their ids,
a stand-in engine records its command line and plays a scenario, and one
run grabs partitions with the real Windows engine. A screenshot of each
page is kept in the test's temporary folder."""
import os
import shutil
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import zarvo
import grabcheck
from fixtures import sfdisk_image, fat, wizard_rows

HERE = os.path.dirname(os.path.abspath(__file__))
HELPERS = os.path.join(os.path.dirname(HERE), "winwiz")
WIN_ENGINE = zarvo.WIN_ENGINE
WIZARD = os.path.join(os.path.dirname(WIN_ENGINE), "wizard", "MireloW.exe") if WIN_ENGINE else ""
WINE = shutil.which("wine") or shutil.which("wine64")
MINGW = shutil.which("x86_64-w64-mingw32-gcc")

pytestmark = pytest.mark.skipif(
    not (WIZARD and os.path.exists(WIZARD) and WINE and MINGW and shutil.which("Xvfb") and shutil.which("import")),
    reason="the Windows wizard is not built")

MiB = 1048576
SHOTS = os.environ.get("ZARVO_SHOTS", "")
LIST_ARGS = ["-l:zarvo.out", "-7", "-B-", "-t-", "-q", "part", "-s", "-w-"]

# Control ids (wizard/win/pages.h).
TITLE, DESC, PREV, NEXT, EXIT = 101, 102, 105, 106, 107
RB_CREATE, RB_EXPAND, RB_COMPRESS = 201, 202, 203
HDDLIST, PARTLIST = 210, 220
OPT_NAME, OPT_COMPAT = 231, 233
MEMO = 240
BAR, MSG, CANCEL = 251, 252, 253
EXP_NAME, EXP_CUR, EXP_ADD, EXP_ADD_UPDOWN, EXP_RES = 261, 264, 266, 267, 269


class Session:
    """Xvfb, the private wine prefix and the helper programs."""

    def __init__(self, folder):
        self.folder = folder
        r, w = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "800x600x24",
                                      "-nolisten", "tcp", "-ac"], pass_fds=[w],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r, "rb") as f:
            number = f.readline().decode().strip()
        assert number, "Xvfb did not start"
        self.display = ":" + number
        self.prefix = os.path.join(os.path.dirname(WIN_ENGINE), "wineprefix-wizard")
        for name, libs in (("inspector", ["-lcomctl32", "-lgdi32"]), ("standin", [])):
            subprocess.run([MINGW, "-O1", "-static", "-o", os.path.join(folder, name + ".exe"),
                            os.path.join(HELPERS, name + ".c")] + libs, check=True)
        subprocess.run([WINE, "wineboot", "-i"], env=self.env(), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=240)

    def env(self, extra=None):
        env = zarvo.clean_env({"WINEPREFIX": self.prefix, "WINEDEBUG": "-all", "DISPLAY": self.display,
                               "LANG": "C", "LC_ALL": "C"})
        env.update(extra or {})
        return env

    def shot(self, path):
        subprocess.run(["import", "-display", self.display, "-window", "root", path], check=True, timeout=60)

    def close(self):
        subprocess.run([WINE + "server", "-k"] if os.path.exists(WINE + "server") else ["wineserver", "-k"],
                       env=self.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.xvfb.terminate()
        self.xvfb.wait(timeout=10)


@pytest.fixture(scope="module")
def session(tmp_path_factory):
    s = Session(str(tmp_path_factory.mktemp("winwiz-session")))
    yield s
    s.close()


class Wizard:
    """A copy of the wizard with its language files and an engine in a
    folder of its own, run under wine, and the inspector attached to it."""

    def __init__(self, session, folder, engine="standin", languages=("EN",), env=None):
        self.s = session
        self.dir = os.path.join(folder, "app")
        os.makedirs(self.dir)
        shutil.copy(WIZARD, self.dir)
        for code in languages:
            shutil.copy(os.path.join(os.path.dirname(WIZARD), "MireloW_%s.LNG" % code), self.dir)
        if engine == "standin":
            shutil.copy(os.path.join(session.folder, "standin.exe"), os.path.join(self.dir, "zarvowin.exe"))
        elif engine:
            shutil.copy(engine, os.path.join(self.dir, "zarvowin.exe"))
        self.shots = os.path.join(folder, "shots")
        os.makedirs(self.shots, exist_ok=True)
        self.extra = env or {}
        self.proc = self.insp = None

    def put(self, name, text):
        with open(os.path.join(self.dir, name), "w", newline="") as f:
            f.write(text)

    def start(self, cwd=None):
        self.proc = subprocess.Popen([WINE, os.path.join(self.dir, "MireloW.exe")], cwd=cwd or self.dir,
                                     env=self.s.env(self.extra), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.insp = subprocess.Popen([WINE, os.path.join(self.s.folder, "inspector.exe")],
                                     env=self.s.env(self.extra), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        return self

    def cmd(self, line):
        self.insp.stdin.write((line + "\n").encode("cp1252"))
        self.insp.stdin.flush()
        return self.insp.stdout.readline().decode("cp1252").rstrip("\r\n")

    def attach(self):
        assert self.cmd("wait") == "ok"
        return self

    def text(self, cid):
        return self.cmd("text %d" % cid).replace("\\r", "\r").replace("\\n", "\n").replace("\\t", "\t")

    def enabled(self, cid):
        return self.cmd("enabled %d" % cid) == "1"

    def click(self, cid):
        assert self.cmd("click %d" % cid) == "ok"

    def select(self, cid, row, on=True):
        assert self.cmd("select %d %d %d" % (cid, row, 1 if on else 0)) == "ok"

    def cells(self, cid, columns):
        return [[self.cmd("cell %d %d %d" % (cid, r, c)) for c in range(columns)]
                for r in range(int(self.cmd("count %d" % cid)))]

    def set_text(self, cid, text):
        assert self.cmd("settext %d %s" % (cid, text)) == "ok"

    def message(self, wait_ms=5000):
        return self.cmd("msgbox %d" % wait_ms)

    def ok(self):
        assert self.cmd("msgok") == "ok"

    def wait(self, cond, what, seconds=20):
        import time
        until = time.time() + seconds
        while not cond():
            assert time.time() < until, "timed out waiting for " + what
            time.sleep(0.1)

    def shot(self, name):
        path = os.path.join(self.shots, name + ".png")
        self.s.shot(path)
        # A passed run removes its folders; ZARVO_SHOTS keeps a copy.
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
            shutil.copy(path, os.path.join(SHOTS, "win-" + name + ".png"))

    def buttons(self):
        return (self.enabled(EXIT), self.enabled(PREV), self.enabled(NEXT))

    def runs(self):
        """The stand-in's starts: command line, split arguments, stdin."""
        path = os.path.join(self.dir, "argv.log")
        if not os.path.exists(path):
            return []
        with open(path, encoding="cp1252") as f:
            lines = f.read().splitlines()
        return [dict(cmd=lines[i], argv=lines[i + 1][len("argv "):].strip()[1:-1].split("] ["),
                     stdin=lines[i + 2].split()[1]) for i in range(0, len(lines) - 2, 3)]

    def log(self):
        return [r["cmd"] for r in self.runs()]

    def end(self, timeout=30):
        try:
            return self.proc.wait(timeout=timeout)
        finally:
            self.close()

    def close(self):
        if self.insp:
            self.insp.stdin.close()
            try:
                self.insp.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.insp.kill()
            self.insp = None
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


@pytest.fixture
def wizards():
    started = []
    yield started
    for w in started:
        w.close()


def windows_path(path):
    """The path as wine's drive Z: shows it."""
    return "Z:" + path.replace("/", "\\")


@pytest.fixture(scope="module")
def listing(tmp_path_factory):
    """The listing log of two disk images, written by the Linux engine."""
    folder = str(tmp_path_factory.mktemp("winwiz-list"))
    sfdisk_image(os.path.join(folder, "one.img"), 64 * MiB,
                 "start=2048, size=40960, type=6, bootable\nstart=43008, size=20480, type=83\n")
    fat(os.path.join(folder, "one.img"), 2048, 40960, label="FIRSTDISK", plain=True)
    sfdisk_image(os.path.join(folder, "two.img"), 32 * MiB,
                 "start=2048, size=20480, type=c\nstart=22528, size=20480, type=5\n"
                 "start=24576, size=8192, type=83\n")
    fat(os.path.join(folder, "two.img"), 2048, 20480, label="SECOND", plain=True)
    with open(os.path.join(folder, "profile.zrv"), "w") as f:
        f.write("mount -r:'one.img'\nmount -r:'two.img'\n")
    subprocess.run([zarvo.ENGINE, "-d:0"] + LIST_ARGS, cwd=folder, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, check=True, timeout=60)
    with open(os.path.join(folder, "zarvo.out")) as f:
        text = f.read()
    # Disks mounted from images get no drive letters: the FAT partition of
    # the first disk is given C: as a Windows system would show it.
    lines = text.split("\n")
    for i, line in enumerate(lines):
        if line[:1].isdigit() and line[3:5] == " 1" and line[57:62] == "FAT16":
            lines[i] = line[:22] + "C:" + line[24:]
            break
    text = "\n".join(lines)
    rows = [c for _, c in wizard_rows(text)]
    assert {r["pd"] for r in rows} == {"1", "2"}
    assert [r["drive"] for r in rows if r["drive"]] == ["C:"]
    return text, rows


def to_disks(w):
    """Next on the task page: the listing runs, then the disk page shows."""
    w.click(NEXT)
    w.wait(lambda: w.text(TITLE) == "Select physical drive", "the disk page", seconds=60)


def to_options(w, disk_row, rows):
    """From the task page to the options page, choosing disk_row and the
    partition rows in the order given."""
    to_disks(w)
    w.shot("disks")
    w.select(HDDLIST, disk_row)
    w.click(NEXT)
    assert w.text(TITLE) == "Select partitions"
    for r in rows:
        w.select(PARTLIST, r)
    w.shot("partitions")
    w.click(NEXT)
    assert w.text(TITLE) == "Select image filename and options"


def first_partition(listing, pd="1"):
    rows = [r for r in listing[1] if r["pd"] == pd]
    return [i for i, r in enumerate(rows) if r["type"] != "Free"][0]


def grab_wizard(session, tmp_path, wizards, listing, steps):
    w = Wizard(session, str(tmp_path))
    wizards.append(w)
    w.put("list.txt", listing[0].replace("\n", "\r\n"))
    w.put("qvgrab.steps", "".join(s + "\n" for s in steps))
    return w.start().attach()


def test_no_language_file_ends_with_a_message(session, tmp_path, wizards):
    w = Wizard(session, str(tmp_path), languages=())
    wizards.append(w)
    w.start()
    text = w.message(60000)         # no window to wait for first: wine's start under load is in this wait
    assert text == 'Default language file "%s" not found!' % windows_path(os.path.join(w.dir, "MireloW.LNG"))
    w.shot("no-language-file")
    w.ok()
    assert w.end() == 1


def test_german_user_language(session, tmp_path, wizards):
    w = Wizard(session, str(tmp_path), languages=("EN", "de"), env={"LC_ALL": "de_DE.UTF-8"})
    wizards.append(w)
    w.start().attach()
    assert w.text(TITLE) == "Aktion wählen"
    assert w.text(RB_CREATE) == "Image erstellen"
    assert w.text(NEXT) == "Weiter  >"
    w.shot("german")
    w.click(EXIT)
    assert w.end() == 0


def test_task_page_and_listing(session, tmp_path, wizards, listing):
    w = grab_wizard(session, tmp_path, wizards, listing, [])
    w.shot("task")
    assert w.text(TITLE) == "Select action"
    assert w.buttons() == (True, False, True)
    assert w.cmd("checked %d" % RB_CREATE) == "1"
    assert not w.enabled(RB_COMPRESS)
    to_disks(w)
    cells = w.cells(HDDLIST, 3)
    assert [c[1] for c in cells] == ["1", "2"]
    assert w.buttons() == (True, True, False)
    w.select(HDDLIST, 1)
    assert w.buttons() == (True, True, True)
    w.click(NEXT)
    rows = [r for r in listing[1] if r["pd"] == "2"]
    got = w.cells(PARTLIST, 10)
    assert [(c[1], c[3]) for c in got] == [(r["id"], r["type"]) for r in rows]
    # A free area cannot be chosen.
    free = [i for i, r in enumerate(rows) if r["type"] == "Free"]
    assert free
    w.select(PARTLIST, free[0])
    assert w.cmd("selcount %d" % PARTLIST) == "0"
    assert w.buttons() == (True, True, False)
    w.click(EXIT)
    assert w.end() == 0
    # The listing ran in a hidden console with no input: the stand-in saw
    # its full path quoted as the first word.
    log = w.log()
    assert log == ['"%s" %s' % (windows_path(os.path.join(w.dir, "zarvowin.exe")), " ".join(LIST_ARGS))]


@pytest.mark.parametrize("compat", [True, False])
def test_grab_command_line_and_success(session, tmp_path, wizards, listing, compat):
    w = grab_wizard(session, tmp_path, wizards, listing, ["out 50.0%  partition 1 of 2", "create", "exit 0"])
    rows = [r for r in listing[1] if r["pd"] == "1"]
    chosen = [i for i, r in enumerate(rows) if r["type"] != "Free"]
    to_options(w, 0, list(reversed(chosen)))      # chosen in reverse order
    image = os.path.join(w.dir, "my image")
    w.set_text(OPT_NAME, windows_path(image))
    if not compat:
        w.click(OPT_COMPAT)
    w.shot("options")
    w.click(NEXT)
    assert w.text(TITLE) == "Check selected options"
    memo = w.text(MEMO)
    assert memo.startswith("Selected HDD: 1, ")
    assert memo.endswith("Create compatibility partitions: %s" % ("Yes" if compat else "No"))
    w.shot("confirm")
    w.click(NEXT)
    w.wait(lambda: w.enabled(NEXT), "the end of the grab")
    w.shot("progress-completed")
    assert w.cmd("pos %d" % BAR) == "100"
    assert w.text(MSG) == "Completed"
    assert w.buttons() == (False, False, True)
    assert w.text(NEXT) == "Finish"
    assert not w.enabled(CANCEL)
    ids = " ".join(rows[i]["id"] for i in chosen) + " "
    want = '"%s" -q -G qvgrab "\\"%s\\"" "-g:\'%s\'"%s' % (
        windows_path(os.path.join(w.dir, "zarvowin.exe")), windows_path(image), ids, "" if compat else " -D-")
    run = w.runs()[-1]
    assert run["cmd"] == want
    # The engine's own splitting gives the name back as one quoted item.
    assert run["argv"] == ["-q", "-G", "qvgrab", '"%s"' % windows_path(image), "-g:'%s'" % ids] + \
        ([] if compat else ["-D-"])
    assert run["stdin"] == "char"            # the null device
    assert os.path.exists(image + ".hdd")
    w.click(NEXT)
    assert w.end() == 0


def test_image_on_a_grabbed_partition_is_refused(session, tmp_path, wizards, listing):
    w = grab_wizard(session, tmp_path, wizards, listing, [])
    rows = [r for r in listing[1] if r["pd"] == "1"]
    lettered = [i for i, r in enumerate(rows) if r["drive"]]
    assert lettered, rows
    letter = rows[lettered[0]]["drive"].lstrip("-").rstrip(":")
    to_options(w, 0, lettered[:1])
    w.set_text(OPT_NAME, "%s:\\image.hdd" % letter.lower())
    w.click(NEXT)
    assert "partition that is being grabbed" in w.message()
    w.shot("refused-partition")
    w.ok()
    assert w.text(TITLE) == "Select image filename and options"
    w.set_text(OPT_NAME, 'Z:\\bad"name.hdd')
    w.click(NEXT)
    assert "not valid" in w.message()
    w.ok()
    w.set_text(OPT_NAME, "Z:\\" + "a" * 260)
    w.click(NEXT)
    assert "not valid" in w.message()
    w.ok()
    w.set_text(OPT_NAME, windows_path(os.path.join(w.dir, "image.hdd")))
    w.click(NEXT)
    assert w.message(200) == "none"
    assert w.text(TITLE) == "Check selected options"
    w.click(EXIT)
    assert w.end() == 0


def test_engine_failure_removes_only_the_new_image(session, tmp_path, wizards, listing):
    w = grab_wizard(session, tmp_path, wizards, listing,
                    ["out 10.0%", "create", "sleep 300", "out Message: the grab failed", "exit 3"])
    stem = os.path.join(w.dir, "img")
    w.put("img", "unrelated")
    to_options(w, 0, [first_partition(listing)])
    w.set_text(OPT_NAME, windows_path(stem))
    w.click(NEXT)
    w.click(NEXT)
    w.wait(lambda: w.enabled(PREV), "the end of the grab")
    w.shot("progress-failed")
    assert w.text(MSG) == "Message: the grab failed"
    assert w.cmd("pos %d" % BAR) == "0"
    assert w.buttons() == (True, True, False)
    assert w.text(DESC) == 'Image not created, press "Back" or "Exit".'
    assert not os.path.exists(stem + ".hdd")
    assert os.path.exists(stem)
    w.click(PREV)
    assert w.text(TITLE) == "Check selected options"
    w.click(EXIT)
    assert w.end() == 0


@pytest.mark.parametrize("case", ["success", "failure"])
def test_run_ends_with_the_engine_though_its_output_is_held(session, tmp_path, wizards, listing, case):
    """A process that the engine started kept the engine's output open after
    the engine had ended: the page went on "running" for good. The run
    ends with the engine."""
    steps = ["create", "out 100.0%", "linger"] + (["out Message: the grab failed", "exit 3"] if case == "failure"
                                                  else ["exit 0"])
    w = grab_wizard(session, tmp_path, wizards, listing, steps)
    try:
        image = os.path.join(w.dir, "img.hdd")
        to_options(w, 0, [first_partition(listing)])
        w.set_text(OPT_NAME, windows_path(image))
        w.click(NEXT)
        w.click(NEXT)
        if case == "success":
            w.wait(lambda: w.enabled(NEXT), "the end of the grab")
            assert w.text(MSG) == "Completed"
            assert os.path.exists(image)
            w.click(NEXT)
        else:
            w.wait(lambda: w.enabled(PREV), "the end of the grab")
            assert w.text(MSG) == "Message: the grab failed"
            assert not os.path.exists(image)
            w.click(EXIT)
        assert w.end() == 0
    finally:
        w.put("release", "")


@pytest.mark.parametrize("how", ["cancel", "exit"])
def test_cancel_and_exit_during_a_run(session, tmp_path, wizards, listing, how):
    w = grab_wizard(session, tmp_path, wizards, listing, ["create", "out 5.0%", "gate never", "exit 0"])
    image = os.path.join(w.dir, "img.hdd")
    to_options(w, 0, [first_partition(listing)])
    w.set_text(OPT_NAME, windows_path(image))
    w.click(NEXT)
    w.click(NEXT)
    w.wait(lambda: w.cmd("pos %d" % BAR) == "5", "the first progress")
    assert os.path.exists(image)
    assert w.buttons() == (True, False, False)
    w.shot("progress-running")
    if how == "cancel":
        w.click(CANCEL)
        w.wait(lambda: w.enabled(PREV), "the end of the grab")
        w.shot("progress-cancelled")
        assert w.text(MSG) == "Cancelled"
        assert w.cmd("pos %d" % BAR) == "0"
        assert not w.enabled(CANCEL)
        assert not os.path.exists(image)
        w.click(EXIT)
    else:
        w.click(EXIT)
    assert w.end() == 0
    assert not os.path.exists(image)


def test_expand_page(session, tmp_path, wizards):
    w = Wizard(session, str(tmp_path))
    wizards.append(w)
    w.put("qvexpand.steps", "out 100.0%\nexit 0\n")
    disk = os.path.join(w.dir, "disk.hdd")
    with open(disk, "wb") as f:
        f.truncate(3 * MiB // 2)
    packed = os.path.join(w.dir, "packed.hdd")
    with open(packed, "wb") as f:
        f.write(b"WithoutFreeSpace" + bytes(4096))
    w.start().attach()
    w.click(RB_EXPAND)
    w.click(NEXT)
    assert w.text(TITLE) == "Select image filename and new size"
    assert w.buttons() == (True, True, False)
    w.set_text(EXP_NAME, windows_path(disk))
    assert w.text(EXP_CUR) == "2"
    assert w.enabled(EXP_ADD)
    assert w.cmd("spinup %d" % EXP_ADD_UPDOWN) == "ok"
    assert w.text(EXP_ADD) == "10"
    assert w.text(EXP_RES) == "12"
    assert w.buttons() == (True, True, True)
    w.shot("expand-options")
    w.set_text(EXP_NAME, windows_path(packed))
    assert w.message() == "This is a compressed Image, please select another image."
    w.shot("expand-compressed")
    w.ok()
    assert w.text(EXP_NAME) == ""
    assert w.text(EXP_CUR) == ""
    assert w.text(EXP_RES) == ""
    assert w.buttons() == (True, True, False)
    w.set_text(EXP_NAME, windows_path(disk))
    w.cmd("spinup %d" % EXP_ADD_UPDOWN)
    w.click(NEXT)
    w.wait(lambda: w.enabled(NEXT), "the end of the expand")
    w.shot("expand-completed")
    assert w.text(MSG) == "Completed"
    assert w.log()[-1].endswith(' -q -G qvexpand "\\"%s\\"" 22' % windows_path(disk))
    w.click(NEXT)
    assert w.end() == 0


def test_real_engine_grabs_two_partitions(session, tmp_path, wizards):
    """The real Windows engine beside the wizard; a profile in the working
    folder mounts the source image. Wine's made-up disk is left alone."""
    work = str(tmp_path)
    src, parts = grabcheck.make_source(work, "mib")
    w = Wizard(session, work, engine=WIN_ENGINE)
    wizards.append(w)
    w.start(cwd=work).attach()
    to_disks(w)
    disks = w.cells(HDDLIST, 3)
    # The 100 MiB source (its rows add up to a little less than its size).
    row = [i for i, c in enumerate(disks) if 95.0 <= float(c[2]) <= 100.0]
    assert len(row) == 1, disks
    w.select(HDDLIST, row[0])
    w.click(NEXT)
    cells = w.cells(PARTLIST, 10)
    rows = [i for i, c in enumerate(cells) if c[3] != "Free" and c[1] in ("01", "03")]
    assert [cells[i][6] for i in rows] == ["FAT16", "EXT2"]
    for r in rows:
        w.select(PARTLIST, r)
    w.click(NEXT)
    w.set_text(OPT_NAME, "grabbed")
    w.click(NEXT)
    w.click(NEXT)
    w.wait(lambda: w.enabled(NEXT) or w.enabled(PREV), "the end of the grab", seconds=240)
    w.shot("real-grab")
    assert w.text(MSG) == "Completed"
    assert w.cmd("pos %d" % BAR) == "100"
    grabcheck.check_image(work, src, parts, [1, 3], True, out="grabbed.hdd")
    w.click(NEXT)
    assert w.end() == 0


@pytest.mark.parametrize("case", ["no", "cancel", "fail", "success", "0 without image"])
def test_existing_image_is_asked_for_and_kept(session, tmp_path, wizards, listing, case):
    """A name whose image exists: a question first; No stays on the page and
    runs nothing; a cancelled or failed grab leaves the old file byte for
    byte, and a complete one replaces it; nothing is left beside it. An
    engine that ends with 0 but wrote no image has failed."""
    steps = {"no": [], "cancel": ["create", "out 5.0%", "gate never"],
             "fail": ["create", "out 10.0%", "sleep 300", "exit 3"],
             "success": ["create", "out 100.0%", "exit 0"],
             "0 without image": ["out 100.0%", "exit 0"]}[case]
    w = grab_wizard(session, tmp_path, wizards, listing, steps)
    image = os.path.join(w.dir, "old.hdd")
    old = bytes(range(256)) * 64
    with open(image, "wb") as f:
        f.write(old)
    to_options(w, 0, [first_partition(listing)])
    w.set_text(OPT_NAME, windows_path(os.path.join(w.dir, "old")))      # ".hdd" is added
    w.click(NEXT)
    question = w.message().replace("\\r", "").replace("\\n", "\n")
    assert question == 'The file "%s" already exists.\nDo you want to replace it?' % windows_path(image)
    w.shot("replace-question")
    if case == "no":
        assert w.cmd("msgno") == "ok"
        assert w.text(TITLE) == "Select image filename and options"
        assert len(w.runs()) == 1                  # only the listing
        w.click(EXIT)
    else:
        assert w.cmd("msgyes") == "ok"
        assert w.text(TITLE) == "Check selected options"
        w.click(NEXT)
        if case == "cancel":
            w.wait(lambda: w.cmd("pos %d" % BAR) == "5", "the grab to run")
            w.click(CANCEL)
        w.wait(lambda: w.enabled(PREV) or w.enabled(NEXT), "the end of the grab")
        w.shot("replace-" + case.replace(" ", "-"))
        assert w.enabled(NEXT) == (case == "success")
        if case == "success":
            w.click(NEXT)
        else:
            w.click(EXIT)
    assert w.end() == 0
    with open(image, "rb") as f:
        assert f.read() == (b"image" if case == "success" else old)
    assert [n for n in os.listdir(w.dir) if n.startswith("old")] == ["old.hdd"]


def test_keyboard_only(session, tmp_path, wizards, listing):
    """The whole grab by keyboard: the first control of each page has the
    focus, Tab goes forward and Shift+Tab back, the arrows move among the
    task buttons and in the lists, Enter is Next wherever the focus is but
    on another button."""
    w = grab_wizard(session, tmp_path, wizards, listing, ["out 50.0%", "create", "exit 0"])

    def key(name, shift=False):
        assert w.cmd("key %s%s" % (name, " shift" if shift else "")) == "ok"

    def focus():
        return int(w.cmd("focus"))

    assert focus() == RB_CREATE
    assert w.cmd("default %d" % NEXT) == "1"
    key("down")
    assert focus() == RB_EXPAND and w.cmd("checked %d" % RB_EXPAND) == "1"
    key("up")
    assert focus() == RB_CREATE and w.cmd("checked %d" % RB_CREATE) == "1"
    order = []
    for _ in range(3):
        key("tab")
        order.append(focus())
    # The task buttons are one stop (the arrows move within them); Back is
    # off on this page.
    assert order == [EXIT, NEXT, RB_CREATE]
    key("tab", shift=True)
    assert focus() == NEXT
    key("tab")
    assert focus() == RB_CREATE
    assert w.cmd("default %d" % NEXT) == "1"
    key("enter")
    w.wait(lambda: w.text(TITLE) == "Select physical drive", "the disk page", seconds=60)
    assert focus() == HDDLIST
    assert not w.enabled(NEXT)
    # The disk's icon is seen here and, with the free area's, on the next list.
    disk_icon = w.cmd("icon %d 0" % HDDLIST)
    assert disk_icon == "285AAA", disk_icon
    key("down")
    assert w.cmd("selcount %d" % HDDLIST) == "1" and w.enabled(NEXT)
    key("enter")
    assert w.text(TITLE) == "Select partitions"
    assert focus() == PARTLIST
    rows = [r for r in listing[1] if r["pd"] == "1"]
    free = [i for i, r in enumerate(rows) if r["type"] == "Free"]
    part = first_partition(listing)
    assert w.cmd("icon %d %d" % (PARTLIST, part)) == disk_icon
    assert free and w.cmd("icon %d %d" % (PARTLIST, free[0])) == "BEBEBE"
    w.shot("keyboard-partitions")
    for _ in range(len(rows)):
        key("down")
        if w.cmd("selcount %d" % PARTLIST) == "1":
            break
    assert w.cmd("selcount %d" % PARTLIST) == "1" and w.enabled(NEXT)
    key("enter")
    assert w.text(TITLE) == "Select image filename and options"
    assert focus() == OPT_NAME
    w.set_text(OPT_NAME, "bykeys")
    key("tab")
    key("tab")
    assert focus() == OPT_COMPAT
    key("space")
    assert w.cmd("checked %d" % OPT_COMPAT) == "0"
    key("tab", shift=True)
    key("tab", shift=True)
    assert focus() == OPT_NAME
    key("enter")
    assert w.text(TITLE) == "Check selected options"
    assert focus() == NEXT
    assert w.text(MEMO).endswith("Create compatibility partitions: No")
    key("enter")
    w.wait(lambda: w.enabled(NEXT), "the end of the grab")
    assert w.text(MSG) == "Completed"
    assert focus() == NEXT
    w.shot("keyboard-completed")
    assert w.runs()[-1]["argv"][2:] == ["qvgrab", '"bykeys"', "-g:'%s '" % rows[part]["id"], "-D-"]
    key("enter")
    assert w.end() == 0
    assert os.path.exists(os.path.join(w.dir, "bykeys.hdd"))


@pytest.mark.parametrize("language", ["EN", "de"])
def test_partition_columns_readable(session, tmp_path, wizards, listing, language):
    """Every column of the partition page is as wide as its header and its
    widest cell with the list's margins, and all of them fit the list:
    measured with the list's own font, in English and in German."""
    env = {"LC_ALL": "de_DE.UTF-8"} if language == "de" else {}
    w = Wizard(session, str(tmp_path), languages=("EN", "de"), env=env)
    wizards.append(w)
    # Long values in every column of the listing's rows.
    lines = listing[0].split("\n")
    for i, line in enumerate(lines):
        if line[:1].isdigit() and line[3:5] == " 1" and line[57:62] == "FAT16":
            line = line.ljust(218)
            line = line[:66] + "mkfs.fat" + line[74:75] + "SYSTEM DISK" + line[86:]
            lines[i] = line[:210] + "%8s" % "123456.7"
    w.put("list.txt", "\r\n".join(lines))
    w.start().attach()
    w.click(NEXT)
    w.wait(lambda: w.cmd("count %d" % HDDLIST) == "2", "the disk page", seconds=60)
    w.select(HDDLIST, 0)
    w.click(NEXT)
    assert w.text(TITLE) == ("Partitionen wählen" if language == "de" else "Select partitions")
    w.shot("columns-" + language)
    fit = w.cmd("colfit %d" % PARTLIST).split()
    inner = int(fit[-1])
    columns = [tuple(int(v) for v in c.split(":")) for c in fit[:-1]]
    assert len(columns) == 10
    # The list's own margins: 6 pixels each side of a header's text, 5 of a
    # cell's; the first column holds the 16-pixel icons.
    assert columns[0][0] >= 16 + 4, columns
    for i, (width, header, cell) in enumerate(columns):
        assert width >= header + 12 and width >= cell + 10, (i, columns)
    assert sum(width for width, _, _ in columns) <= inner, (columns, inner)
    # The buttons moved with the form's right edge.
    assert w.enabled(PREV)
