"""The image wizard in a real window under Xvfb, driven through the
accessibility bridge: a stand-in engine next to a copy of the wizard
records its argument vectors and plays scripted output; the listing it
replays was written by the real engine from disk images made with sfdisk."""
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import wizardgui as wg
from fixtures import sfdisk_image, fat, wizard_rows
import grabcheck

pytestmark = pytest.mark.skipif(not (wg.WIZARD and os.path.exists(wg.WIZARD)),
                                reason="the wizard is not built")

MiB = 1048576
LIST_ARGS = ["-l:zarvo.out", "-7", "-B-", "-t-", "-q", "part", "-s", "-w-"]
SHOTS = os.environ.get("ZARVO_SHOTS", "")


@pytest.fixture(scope="module")
def session():
    s = wg.Session()
    yield s
    s.close()


def engine_wrapper(folder, engine):
    """The real engine under its name next to the wizard, never on a real
    disk: the wrapper adds -d:0 to the wizard's arguments (which it keeps
    in wrapped.log, one per line)."""
    path = os.path.join(folder, "zarvolin")
    with open(path, "w") as f:
        f.write("#!/bin/sh\nprintf '%%s\\n' \"$@\" >> '%s'\nexec '%s' -d:0 \"$@\"\n"
                % (os.path.join(folder, "wrapped.log"), engine))
    os.chmod(path, 0o755)
    return path


def make_disks(folder):
    """Two raw disk images and the profile that mounts them."""
    sfdisk_image(os.path.join(folder, "one.img"), 64 * MiB,
                 "start=2048, size=40960, type=6, bootable\nstart=43008, size=20480, type=83\n")
    fat(os.path.join(folder, "one.img"), 2048, 40960, label="FIRSTDISK", plain=True)
    sfdisk_image(os.path.join(folder, "two.img"), 32 * MiB,
                 "start=2048, size=20480, type=c\nstart=22528, size=20480, type=5\n"
                 "start=24576, size=8192, type=83\n")
    with open(os.path.join(folder, "profile.zrv"), "w") as f:
        f.write("mount -r:'one.img'\nmount -r:'two.img'\n")


@pytest.fixture(scope="module")
def listing():
    """The wizard's listing log, written by the real engine."""
    folder = tempfile.mkdtemp(prefix="zarvo-list-")
    make_disks(folder)
    subprocess.run([wg.ENGINE, "-d:0"] + LIST_ARGS, cwd=folder, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, check=True, timeout=60)
    with open(os.path.join(folder, "zarvo.out")) as f:
        text = f.read()
    shutil.rmtree(folder)
    rows = [c for _, c in wizard_rows(text)]
    assert {r["pd"] for r in rows} == {"1", "2"} and any(r["type"] == "Free" for r in rows)
    return text, rows


@pytest.fixture
def wizards():
    started = []
    yield started
    for w in started:
        w.kill()


def shot(session, name):
    if SHOTS:
        session.screenshot(os.path.join(SHOTS, name + ".png"))


def open_wizard(session, wizards, scenario, **kw):
    w = wg.Wizard(session, scenario, **kw)
    wizards.append(w)
    return w.start().attach()


def grab_scenario(steps, exit_code=0):
    return {"qvgrab": {"steps": steps, "exit": exit_code}}


def to_partition_page(w, disk_row):
    w.click("Next  >")
    w.wait_title("Select physical drive")
    w.select_rows([disk_row])
    w.click("Next  >")
    w.wait_title("Select partitions")


def to_confirmation(w, disk_row, rows, name, compat=True):
    to_partition_page(w, disk_row)
    w.select_rows(rows)
    w.click("Next  >")
    w.wait_title("Select image filename and options")
    w.set_text("text", name)
    if not compat:
        w.toggle("check box", "Force partition compatibility with older operating systems")
    w.click("Next  >")
    w.wait_title("Check selected options")


def disk_sizes(rows):
    sizes = {}
    for r in rows:
        sizes[r["pd"]] = sizes.get(r["pd"], 0.0) + float(r["size"])
    return [[pd, "%.1f" % v] for pd, v in sorted(sizes.items())]


def part_cells(rows, pd):
    keys = ("id", "drive", "type", "hexid", "descr", "format", "related", "label", "size")
    return [[r[k] for k in keys] for r in rows if r["pd"] == pd]


# ---------------------------------------------------------------------------

def test_superuser_check(session):
    """Started by an ordinary user: the message and exit code 0, no main
    window, no engine run. The probe runs as that user with its own bus."""
    # The user must reach the folders: they lie outside the test's own
    # (private) folder.
    public = os.environ.get("TMPDIR", "/tmp")
    folder = tempfile.mkdtemp(prefix="zarvo-su-", dir=public)
    home = tempfile.mkdtemp(prefix="zarvo-home-", dir=public)
    try:
        w = wg.Wizard(session, {"list": ""}, folder=folder)
        os.chown(home, 65534, 65534)
        env = {k: v for k, v in os.environ.items() if k != "DBUS_SESSION_BUS_ADDRESS"}
        env["HOME"] = home
        probe = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                "/usr/bin/python3", wg.__file__, w.dir, session.display],
                               env=env, cwd=w.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               timeout=180)
        records = w.records()
    finally:
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(home, ignore_errors=True)
    assert probe.returncode == 0, probe.stderr.decode()[-2000:]
    result = json.loads(probe.stdout.decode().strip().splitlines()[-1])
    assert result == {"texts": ["You must be a superuser!"], "windows": ["alert"], "rc": 0, "uid": 65534}
    assert records == []


def test_task_page(session, wizards):
    w = open_wizard(session, wizards, {})
    assert w.labels()[:2] == [
        "Select action",
        "You can create new disk image from your HDD partitions, add additional space to existing image "
        "(expand), convert image to compresed format or unpack image to phisical disk."]
    radios = w.all(role="radio button")
    assert [(r.name, w.sensitive(r)) for r in radios] == [
        ("Create image", True), ("Expand image", True), ("Compress image", False), ("Unpack image", False)]
    assert radios[0].getState().contains(session.atspi.STATE_CHECKED)
    assert w.buttons_state() == {"Exit": True, "<  Back": False, "Next  >": True}
    # Enter goes on: the keyboard focus starts on Next.
    focused = session.atspi.STATE_FOCUSED
    assert w.button("Next  >").getState().contains(focused)
    assert not w.button("Exit").getState().contains(focused)
    shot(session, "task-page")
    w.click("Exit")
    assert w.end()[0] == 0
    assert w.records() == []


def extents(node):
    e = node.queryComponent().getExtents(0)        # screen coordinates, as in a screenshot
    return e.x, e.y, e.x + e.width, e.y + e.height


def ink(image, box):
    """The columns and rows inside box that hold text (dark pixels) in a screenshot."""
    left, top, right, bottom = box
    g = image.convert("L").crop(box)
    px = g.load()
    dark = [(x, y) for x in range(g.size[0]) for y in range(g.size[1]) if px[x, y] < 96]
    return sorted({x + left for x, _ in dark}), sorted({y + top for _, y in dark})


def screen(session, name):
    from PIL import Image
    path = os.path.join(SHOTS or session.dir, name + ".png")
    session.screenshot(path)
    return Image.open(path)


def settled(good, read, timeout=10):
    """Asserts good(read()) once a page has been drawn: a screenshot taken
    just after a page is shown may still hold the layout before it, so the
    reading is taken again until it holds or the time is up (then the last
    reading is what the assertion shows)."""
    end = time.monotonic() + timeout
    while True:
        r = read()
        if good(r) or time.monotonic() > end:
            break
        time.sleep(0.3)
    assert good(r), r


def test_layout_at_the_default_size(session, wizards, listing):
    """Screenshots of the pages at the window's default size: wrapped texts
    fill the width they have, the options help is seen whole, the partition
    list needs no horizontal scroll bar."""
    text, _rows = listing
    w = wg.Wizard(session, dict(list=text))
    wizards.append(w)
    w.start().attach()
    to_partition_page(w, 0)
    scroll = w.one("scroll pane")

    def horizontal_bar():
        states = [b.getState() for b in w.all(scroll, "scroll bar")]
        return any(s.contains(session.atspi.STATE_HORIZONTAL) and s.contains(session.atspi.STATE_SHOWING)
                   for s in states)
    # the list's columns are all seen: no horizontal bar, the table within the pane
    wg.wait_for(lambda: not horizontal_bar(), "no horizontal scroll bar", timeout=10)
    assert extents(w.one("table"))[2] <= extents(scroll)[2]
    # the description wraps at the width beside the logo, not at half of it
    # (read again while a loaded machine is still drawing the page)
    def wrapped():
        label = [l for l in w.all(role="label") if l.name.startswith("Please select partitions")][0]
        box = extents(label)
        columns, _rows = ink(screen(session, "layout-partition-page"), box)
        return (columns[-1] if columns else None, box)
    settled(lambda r: r[0] is not None and r[0] - r[1][0] > 0.8 * (r[1][2] - r[1][0]), wrapped)

    w.select_rows([1])
    w.click("Next  >")
    w.wait_title("Select image filename and options")

    def helped():
        help_text = [l for l in w.all(role="label") if l.name.startswith("During grabbing")][0]
        pane = extents(w.one("scroll pane"))
        box = extents(help_text)
        columns, _rows = ink(screen(session, "layout-options-page"), box)
        return (columns[-1] if columns else None, box, pane)
    # the whole help is inside its pane: no line cut at the bottom or side
    settled(lambda r: r[0] is not None and r[1][3] <= r[2][3] and r[1][2] <= r[2][2]
            and r[0] - r[1][0] > 0.8 * (r[2][2] - r[2][0]), helped)


def test_engine_missing(session, wizards):
    w = open_wizard(session, wizards, {}, engine=None)
    w.click("Next  >")
    assert w.dismiss_dialog() == ["Error executing Zarvo engine!"]
    assert w.title() == "Select action"
    assert w.buttons_state() == {"Exit": True, "<  Back": False, "Next  >": False}
    w.toggle("radio button", "Expand image")       # another task does not make Next sensitive
    assert not w.sensitive(w.button("Next  >"))


@pytest.mark.parametrize("how", ["Exit", "close the window", "wait for the answer"])
def test_window_stays_alive_while_the_listing_engine_runs(session, wizards, listing, how):
    """An engine that did not answer the listing froze the window for good:
    nothing was drawn, and neither Exit nor the window's close did
    anything. The window answers while the engine lists; Exit and the close
    stop the listing and end the wizard without an error message."""
    w = open_wizard(session, wizards, {"list": listing[0], "list_gate": "answer"})
    try:
        w.click("Next  >")
        wg.wait_for(lambda: w.runs(), "the listing to start")
        engine = w.runs()[0]["pid"]
        time.sleep(0.5)
        assert not gone(engine)
        assert w.title() == "Select action"
        assert w.buttons_state() == {"Exit": True, "<  Back": False, "Next  >": False}
        if how == "wait for the answer":
            w.open_gate("answer")
            w.wait_title("Select physical drive")
            assert w.table() == disk_sizes(listing[1])
            w.click("Exit")
        elif how == "Exit":
            w.click("Exit")
        else:
            wg.close_window(session.display, "Qenvox Image Utility")
        rc, _, err = w.end()
    finally:
        w.open_gate("answer")          # a listing left running ends
    assert rc == 0
    assert b"CRITICAL" not in err and b"WARNING" not in err, err.decode(errors="replace")
    wg.wait_for(lambda: gone(engine), "the engine to be gone")
    assert len(w.runs()) == 1


def test_listing_pages_confirmation_and_grab(session, wizards, listing):
    text, rows = listing
    steps = [{"out": "10.0%  partition 1 of 2\n"}, {"gate": "g1"}, {"create": True},
             {"out": "55.5%  partition 2 of 2\n"}, {"gate": "g2"},
             {"out": "100.0% partition 2 of 2\n"}]
    work = tempfile.mkdtemp(prefix="zarvo-cwd-")
    w = wg.Wizard(session, dict(grab_scenario(steps), list=text))
    wizards.append(w)
    w.start(cwd=work).attach()
    open(os.path.join(work, "zarvo.out"), "w").close()    # a stale log is not read

    # The listing run: the exact vector, in the wizard's working directory,
    # stdin from /dev/null; its log is gone afterwards.
    w.click("Next  >")
    w.wait_title("Select physical drive")
    first = w.runs()[0]
    assert first["argv"] == [os.path.join(w.dir, "zarvolin")] + LIST_ARGS
    assert first["cwd"] == work and first["stdin"] == "null"
    assert not os.path.exists(os.path.join(work, "zarvo.out"))

    # Disk page: one row per disk, its size the sum of its rows.
    assert w.table_headers() == ["", "Disk number", "Size, MB", ""]
    assert w.table() == disk_sizes(rows)
    assert w.buttons_state() == {"Exit": True, "<  Back": True, "Next  >": False}
    shot(session, "disk-page")
    w.select_rows([1])
    wg.wait_for(lambda: w.sensitive(w.button("Next  >")), "Next after choosing a disk")
    w.click("Next  >")
    w.wait_title("Select partitions")

    # Partition page: the rows of disk 2, free areas included.
    assert w.table_headers() == ["", "Id", "Drive", "Type", "PartId", "Description", "Format", "Related",
                                 "Label", "Size, MB", ""]
    cells = w.table()
    assert cells == part_cells(rows, "2")
    free = [i for i, c in enumerate(cells) if c[2] == "Free"]
    parts = [i for i, c in enumerate(cells) if c[2] != "Free"]
    assert free and len(parts) == 2
    w.select_rows(free)                             # free areas cannot be chosen
    assert w.selected_rows() == []
    assert not w.sensitive(w.button("Next  >"))
    w.select_rows(parts)
    assert w.selected_rows() == parts
    wg.wait_for(lambda: w.sensitive(w.button("Next  >")), "Next after choosing partitions")
    shot(session, "partition-page")
    w.click("Next  >")

    w.wait_title("Select image filename and options")
    assert not w.sensitive(w.button("Next  >"))
    check = w.one("check box", "Force partition compatibility with older operating systems")
    assert check.getState().contains(session.atspi.STATE_CHECKED)
    w.set_text("text", "grabbed")                   # no extension: it reaches the engine unchanged
    w.click("Next  >")

    w.wait_title("Check selected options")
    size = disk_sizes(rows)[1][1]
    chosen = "".join("%s, %s MB\r\n" % (cells[i][0], cells[i][8]) for i in parts)
    assert ("Selected HDD: 2, %s MB\n\nSelected partitions: \n%s\nImage filename: grabbed\n"
            "Create compatibility partitions: Yes" % (size, chosen)) in w.labels()
    assert w.buttons_state() == {"Exit": True, "<  Back": True, "Go!": True}
    shot(session, "confirmation-page")

    # The grab: the bar follows the engine's lines.
    w.click("Go!")
    w.wait_title("Image creation")
    wg.wait_for(lambda: "10.0%  partition 1 of 2" in w.labels(), "the first progress line")
    assert w.progress() == pytest.approx(10.0)
    assert w.buttons_state() == {"Exit": True, "<  Back": False, "Finish": False, "Cancel": True}
    shot(session, "grab-progress")
    grab = w.runs()[1]
    ids = "".join(cells[i][0] + " " for i in parts)
    assert grab["argv"] == [os.path.join(w.dir, "zarvolin"), "-q", "-G", "qvgrab", '"grabbed"',
                            "-g:'%s'" % ids]
    assert grab["stdin"] == "null" and grab["stdout"] == "pipe" and grab["cwd"] == work
    w.open_gate("g1")
    wg.wait_for(lambda: "55.5%  partition 2 of 2" in w.labels(), "the second progress line")
    assert w.progress() == pytest.approx(55.0)
    w.open_gate("g2")
    wg.wait_for(lambda: "Completed" in w.labels(), "the end of the grab")
    assert w.progress() == pytest.approx(100.0)
    assert "Image created successfully. Press \"Finish\" button." in w.labels()
    assert w.buttons_state() == {"Exit": False, "<  Back": False, "Finish": True, "Cancel": False}
    shot(session, "grab-completed")
    assert os.path.exists(os.path.join(work, "grabbed.hdd"))
    w.click("Finish")
    assert w.end()[0] == 0


def test_choices_kept_going_back_and_cleared_by_a_new_listing(session, wizards, listing):
    text, rows = listing
    w = open_wizard(session, wizards, {"list": text})
    to_partition_page(w, 0)
    cells = w.table()
    parts = [i for i, c in enumerate(cells) if c[2] != "Free"]
    w.select_rows(parts[:1])
    w.click("Next  >")
    w.wait_title("Select image filename and options")
    w.click("<  Back")
    w.wait_title("Select partitions")
    assert w.selected_rows() == parts[:1]
    assert w.sensitive(w.button("Next  >"))
    w.click("<  Back")
    w.wait_title("Select physical drive")
    assert w.selected_rows() == [0]                 # the disk chosen before, Next at once
    assert w.sensitive(w.button("Next  >"))
    w.click("<  Back")
    w.wait_title("Select action")
    to_partition_page(w, 0)                         # a new listing: the choices are gone
    assert len(w.runs()) == 2
    assert w.selected_rows() == []
    assert not w.sensitive(w.button("Next  >"))


def test_refused_image_name(session, wizards, listing):
    w = open_wizard(session, wizards, {"list": listing[0]})
    to_partition_page(w, 0)
    w.select_rows([i for i, c in enumerate(w.table()) if c[2] != "Free"])
    w.click("Next  >")
    w.wait_title("Select image filename and options")
    w.set_text("text", "it's here")
    w.click("Next  >")
    assert w.dismiss_dialog() == [
        "The image filename must not contain quotes, backslashes or control characters."]
    assert w.title() == "Select image filename and options"
    assert len(w.runs()) == 1                       # nothing but the listing ran


def test_failed_grab_removes_only_its_image(session, wizards, listing):
    steps = [{"create": True}, {"out": "3.0%  partition 1 of 1\n"},
             {"out": "Message  231 : Partition number 9 does not exist!\n"}]
    w = open_wizard(session, wizards, dict(grab_scenario(steps, 231), list=listing[0]))
    # Files of the same stem that the grab did not make stay.
    for name in ("out", "out.img"):
        with open(os.path.join(w.dir, name), "w") as f:
            f.write("keep me")
    to_confirmation(w, 0, [1], "out", compat=False)
    assert any(l.endswith("Image filename: out\nCreate compatibility partitions: No") for l in w.labels())
    w.click("Go!")
    wg.wait_for(lambda: "Image not created, press \"Back\" or \"Exit\"." in w.labels(), "the failure")
    # The engine's last text stays; a chunk may hold the line before it too.
    assert any(l.endswith("Message  231 : Partition number 9 does not exist!") for l in w.labels())
    assert w.progress() == 0
    assert w.buttons_state() == {"Exit": True, "<  Back": True, "Finish": False, "Cancel": False}
    shot(session, "grab-failed")
    assert w.runs()[1]["argv"][3:] == ["qvgrab", '"out"', "-g:'01 '", "-D-"]   # no dummies
    assert not os.path.exists(os.path.join(w.dir, "out.hdd"))
    for name in ("out", "out.img"):
        with open(os.path.join(w.dir, name)) as f:
            assert f.read() == "keep me"
    w.click("<  Back")
    w.wait_title("Check selected options")


def test_cancel_during_grab(session, wizards, listing):
    steps = [{"create": True}, {"out": "5.0%  partition 1 of 1\n"}, {"gate": "never"}]
    w = open_wizard(session, wizards, dict(grab_scenario(steps), list=listing[0]))
    to_confirmation(w, 0, [1], "cancelled.img")
    w.click("Go!")
    wg.wait_for(lambda: "5.0%  partition 1 of 1" in w.labels(), "the grab to run")
    assert os.path.exists(os.path.join(w.dir, "cancelled.img"))
    w.click("Cancel")
    wg.wait_for(lambda: "Cancelled" in w.labels(), "the cancel")
    assert {"signal": 15} in w.records()
    assert not os.path.exists(os.path.join(w.dir, "cancelled.img"))
    assert w.progress() == 0
    assert w.buttons_state() == {"Exit": True, "<  Back": True, "Finish": False, "Cancel": False}
    shot(session, "grab-cancelled")

    # Back to the confirmation page; a new grab runs.
    w.write_scenario(dict(grab_scenario([{"create": True}, {"out": "100.0% partition 1 of 1\n"}]),
                          list=listing[0]))
    w.click("<  Back")
    w.wait_title("Check selected options")
    w.click("Go!")
    wg.wait_for(lambda: "Completed" in w.labels(), "the second grab")
    assert len(w.runs()) == 3
    assert os.path.exists(os.path.join(w.dir, "cancelled.img"))


@pytest.mark.parametrize("how", ["Exit", "close the window"])
def test_leaving_during_grab_removes_the_image(session, wizards, listing, how):
    steps = [{"create": True}, {"out": "5.0%  partition 1 of 1\n"}, {"gate": "never"}]
    w = open_wizard(session, wizards, dict(grab_scenario(steps), list=listing[0]))
    to_confirmation(w, 0, [1], "partial")
    w.click("Go!")
    wg.wait_for(lambda: "5.0%  partition 1 of 1" in w.labels(), "the grab to run")
    assert os.path.exists(os.path.join(w.dir, "partial.hdd"))
    if how == "Exit":
        w.click("Exit")
    else:
        wg.close_window(session.display, "Qenvox Image Utility")
    rc, _, err = w.end()
    assert rc == 0
    # The page stays until the run's end has been shown: no complaint about
    # widgets that are gone.
    assert b"CRITICAL" not in err and b"WARNING" not in err, err.decode(errors="replace")
    assert {"signal": 15} in w.records()
    assert not os.path.exists(os.path.join(w.dir, "partial.hdd"))


def gone(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(") ")[1][0] == "Z"      # ended, its parent not yet told
    except FileNotFoundError:
        return True


@pytest.mark.parametrize("how", ["Cancel", "Exit", "close the window", "Cancel, the signal ignored by the caller"])
def test_an_engine_that_outlives_the_cancel_is_ended(session, wizards, listing, how):
    """Cancel sends SIGTERM. An engine that did not end on it (it ignored
    the signal, or inherited it ignored from whoever started the wizard)
    kept the page running for good, and Exit or closing the window hung the
    wizard with the engine left running. The engine gets the signal with
    its default action, and one still there some seconds later is killed."""
    inherited = "caller" in how
    steps = [{"create": True}] + ([] if inherited else [{"stubborn": True}]) + \
            [{"out": "5.0%  partition 1 of 1\n"}, {"gate": "never"}]
    w = wg.Wizard(session, dict(grab_scenario(steps), list=listing[0]))
    wizards.append(w)
    w.start(ignore_term=inherited).attach()
    to_confirmation(w, 0, [1], "partial")
    w.click("Go!")
    wg.wait_for(lambda: "5.0%  partition 1 of 1" in w.labels(), "the grab to run")
    engine = w.runs()[-1]["pid"]
    if how.startswith("Cancel"):
        w.click("Cancel")
        wg.wait_for(lambda: "Cancelled" in w.labels(), "the cancel")
        assert w.buttons_state() == {"Exit": True, "<  Back": True, "Finish": False, "Cancel": False}
    elif how == "Exit":
        w.click("Exit")
    else:
        wg.close_window(session.display, "Qenvox Image Utility")
    if not how.startswith("Cancel"):
        assert w.end()[0] == 0
    wg.wait_for(lambda: gone(engine), "the engine to be gone")
    assert ({"signal": 15, "ignored": True} in w.records()) != inherited
    assert ({"signal": 15} in w.records()) == inherited
    assert not os.path.exists(os.path.join(w.dir, "partial.hdd"))


def choose_file(w, path, cwd=None):
    """Picks a file in the expand page's file dialog: its folder (the
    wizard's working directory, which the dialog offers as a place), then the
    file in the folder's list, then OK."""
    folder = [b for b in w.all(role="push button") if b.name == ""][0]
    folder.queryAction().doAction(0)
    dialog = wg.wait_for(lambda: next((x for x in w.app if x is not None and x.name == "Select image file"),
                                      None), "the file dialog")

    def row_named(table, name):
        t = table.queryTable()
        rows = [r for r in range(t.nRows) for c in range(t.nColumns)
                if any(k.name == name for k in t.getAccessibleAt(r, c))]
        return (t, rows[0]) if rows else None
    places, row = wg.wait_for(lambda: row_named(w.one("table", "Places", dialog), os.path.basename(cwd or w.dir)),
                              "the folder among the places")
    places.addRowSelection(row)
    files, row = wg.wait_for(lambda: row_named(w.one("table", "Files", dialog), os.path.basename(path)),
                             "the file in the folder")
    files.addRowSelection(row)
    w.click("OK", root=dialog)


ROW_BUTTONS = ("Exit", "<  Back", "Next  >", "Go!", "Finish")


def button_row(w):
    """Where the buttons of the bottom row are: (x, width) from left to right,
    once the layout holds still (a page just shown may still be laid out
    when its title is there): two reads in a row agree."""
    def read():
        boxes = [b.queryComponent().getExtents(0) for b in w.all(role="push button") if b.name in ROW_BUTTONS]
        return sorted((e.x, e.width) for e in boxes)
    last = [None]

    def held():
        row = read()
        same, last[0] = row == last[0], row
        return row if same else None
    return wg.wait_for(held, "the button row to hold still", every=0.2)


def expand_fields(w):
    """The texts of the expand page's entries from top to bottom: file name,
    current size, resulting size."""
    nodes = sorted(w.all(role="text"), key=lambda n: n.queryComponent().getExtents(0).y)
    return [n.queryText().getText(0, -1) for n in nodes]


def test_expand_pages(session, wizards):
    w = open_wizard(session, wizards, {"qvexpand": {"steps": [{"out": "50.0%\n"}, {"gate": "g"},
                                                              {"out": "100.0%\n"}], "exit": 0}})
    image = os.path.join(w.dir, "small.hdd")
    with open(image, "wb") as f:
        f.truncate(MiB + MiB // 2)                  # 1.5 MiB shows as 2
    packed = os.path.join(w.dir, "packed.img")
    with open(packed, "wb") as f:
        f.write(b"WithoutFreeSpace" + bytes(4096))
    w.toggle("radio button", "Expand image")
    row = button_row(w)
    w.click("Next  >")
    w.wait_title("Select image filename and new size")
    assert w.buttons_state() == {"Exit": True, "<  Back": True, "Go!": False, "": True}
    assert button_row(w) == row                      # "Go!" in place of "Next  >": nothing moves
    # The size entries show numbers up to 100000 whole (they were 50 pixels).
    assert all(n.queryComponent().getExtents(0).width >= 64 for n in w.all(role="text")[1:]), \
        [n.queryComponent().getExtents(0).width for n in w.all(role="text")]
    assert w.one("spin button").queryComponent().getExtents(0).width >= 64
    spin = w.one("spin button")
    assert not w.sensitive(spin)

    choose_file(w, packed)
    assert w.dismiss_dialog() == ["This is a compressed Image, please select another image."]
    assert expand_fields(w) == ["", "", ""]
    saved = os.path.join(w.dir, "saved.imz")      # an image file the engine wrote
    with open(saved, "wb") as f:
        f.write(b"ZarvoImageFile #" + bytes(4096))
    choose_file(w, saved)
    assert w.dismiss_dialog() == ["This is an image file, not a disk image, please select another image."]
    assert expand_fields(w) == ["", "", ""]

    choose_file(w, image)
    wg.wait_for(lambda: expand_fields(w)[1] == "2", "the current size")
    assert w.sensitive(spin)
    assert not w.sensitive(w.button("Go!"))         # nothing to add yet
    spin.queryValue().currentValue = 10
    wg.wait_for(lambda: expand_fields(w)[2] == "12", "the resulting size")
    assert w.sensitive(w.button("Go!"))
    # a screenshot shows the largest size whole: 100000 takes about three
    # times the width of 12, inside its entry
    result = sorted(w.all(role="text"), key=lambda n: extents(n)[1])[2]
    left, top, right, bottom = extents(result)
    box = (left + 4, top + 4, right - 4, bottom - 4)     # inside the entry's frame
    two = ink(screen(session, "expand-12"), box)[0]
    spin.queryValue().currentValue = 99998
    wg.wait_for(lambda: expand_fields(w)[2] == "100000", "the largest resulting size")
    six = ink(screen(session, "expand-100000"), box)[0]
    assert six[-1] - six[0] > 2.5 * (two[-1] - two[0]) and six[-1] < box[2] - 2, (two, six, box)
    spin.queryValue().currentValue = 10
    wg.wait_for(lambda: expand_fields(w)[2] == "12", "the resulting size")
    shot(session, "expand-options")
    w.click("Go!")
    w.wait_title("Image expanding")
    wg.wait_for(lambda: "50.0%" in w.labels(), "the expand to run")
    assert w.progress() == pytest.approx(50.0)
    run = w.runs()[0]
    assert run["argv"] == [os.path.join(w.dir, "zarvolin"), "-q", "-G", "qvexpand", '"%s"' % image, "12"]
    w.open_gate("g")
    wg.wait_for(lambda: "Completed" in w.labels(), "the end of the expand")
    assert "Image expanded successfully. Press \"Finish\" button." in w.labels()
    assert button_row(w) == row
    shot(session, "expand-completed")
    w.click("Finish")
    assert w.end()[0] == 0
    assert os.path.getsize(image) == MiB + MiB // 2  # the stand-in changed nothing


def expand_to(w, name="keep.hdd", mib=3, new=20):
    """The expand task on an image of `mib` MiB made in the wizard's folder,
    the new size `new` set and Go! pressed; returns the image's path."""
    image = os.path.join(w.dir, name)
    with open(image, "wb") as f:
        f.truncate(mib * MiB)
    w.toggle("radio button", "Expand image")
    w.click("Next  >")
    w.wait_title("Select image filename and new size")
    choose_file(w, image)
    wg.wait_for(lambda: expand_fields(w)[1] == str(mib), "the current size")
    w.one("spin button").queryValue().currentValue = new
    w.click("Go!")
    return image


def test_failed_expand_deletes_nothing(session, wizards):
    w = open_wizard(session, wizards, {"qvexpand": {"steps": [
        {"out": "Message  231 : New size is not larger than the current size\n"}], "exit": 231}})
    image = expand_to(w)
    wg.wait_for(lambda: "Image not expanded, press \"Back\" or \"Exit\"." in w.labels(), "the failure")
    assert any(l.endswith("Message  231 : New size is not larger than the current size") for l in w.labels())
    assert os.path.exists(image)
    w.click("<  Back")
    w.wait_title("Select image filename and new size")


@pytest.mark.parametrize("task,sig", [("grab", signal.SIGSEGV), ("grab", signal.SIGKILL), ("grab", signal.SIGTERM),
                                      ("expand", signal.SIGABRT)])
def test_engine_ended_by_a_signal_it_was_not_sent_failed(session, wizards, listing, task, sig):
    """An engine that crashes (or that another program kills) half way was
    shown as "Cancelled", though nobody had cancelled it. The run failed:
    the page says the engine ended abnormally, and a grab leaves no image."""
    steps = [{"out": "5.0%  partition 1 of 1\n"}, {"die": int(sig)}]
    word = "qvgrab" if task == "grab" else "qvexpand"
    if task == "grab":
        steps.insert(0, {"create": True})
    w = open_wizard(session, wizards, {word: {"steps": steps, "exit": 0}, "list": listing[0]})
    if task == "grab":
        to_confirmation(w, 0, [1], "crashed")
        w.click("Go!")
        failed = "Image not created, press \"Back\" or \"Exit\"."
    else:
        image = expand_to(w)
        failed = "Image not expanded, press \"Back\" or \"Exit\"."
    wg.wait_for(lambda: failed in w.labels(), "the failure")
    labels = w.labels()
    assert "Cancelled" not in labels
    assert "The Zarvo engine ended abnormally (signal %d)." % int(sig) in labels, labels
    assert w.progress() == 0
    assert w.buttons_state() == {"Exit": True, "<  Back": True, "Finish": False, "Cancel": False}
    if task == "grab":
        assert not os.path.exists(os.path.join(w.dir, "crashed.hdd"))
    else:
        assert os.path.getsize(image) == 3 * MiB


@pytest.mark.parametrize("case", ["success", "failure", "Exit while the output is held"])
def test_run_ends_with_the_engine_though_its_output_is_held(session, wizards, listing, case):
    """A process that the engine started kept the engine's output open after
    the engine had ended: the page went on "running" for good, Cancel did
    nothing (the engine was gone) and Exit hung the wizard. The run ends
    with the engine."""
    steps = [{"create": True}, {"out": "100.0% partition 1 of 1\n"}, {"linger": True}]
    if case == "failure":
        steps.append({"out": "Message  252 : Command completed with serious errors\n"})
    elif case.startswith("Exit"):
        steps += [{"out": "50.0%  partition 1 of 1\n"}, {"gate": "g"}]
    w = open_wizard(session, wizards, dict(grab_scenario(steps, 252 if case == "failure" else 0), list=listing[0]))
    try:
        to_confirmation(w, 0, [1], "held")
        w.click("Go!")
        if case == "success":
            wg.wait_for(lambda: "Completed" in w.labels(), "the end of the grab")
            assert os.path.exists(os.path.join(w.dir, "held.hdd"))
            w.click("Finish")
        elif case == "failure":
            wg.wait_for(lambda: "Image not created, press \"Back\" or \"Exit\"." in w.labels(), "the failure")
            assert "Message  252 : Command completed with serious errors" in w.labels()
            assert not os.path.exists(os.path.join(w.dir, "held.hdd"))
            w.click("Exit")
        else:
            wg.wait_for(lambda: "50.0%  partition 1 of 1" in w.labels(), "the grab to run")
            w.click("Exit")
        assert w.end()[0] == 0
        if case.startswith("Exit"):
            engine = [r["pid"] for r in w.runs()][-1]
            wg.wait_for(lambda: gone(engine), "the engine to be gone")
            assert not os.path.exists(os.path.join(w.dir, "held.hdd"))
    finally:
        for r in w.records():
            if "linger" in r:
                try:
                    os.kill(r["linger"], signal.SIGKILL)
                except ProcessLookupError:
                    pass


@pytest.mark.parametrize("kind", ["named pipe", "device"])
def test_expand_refuses_a_file_that_is_no_image_at_once(session, wizards, kind):
    """A named pipe chosen in the dialog was opened to read its first bytes
    and waited for a writer: the window hung for good. Such files are
    refused at once, as a device is."""
    w = open_wizard(session, wizards, {})
    path = os.path.join(w.dir, "odd.hdd")
    if kind == "named pipe":
        os.mkfifo(path)
    else:
        os.mknod(path, 0o644 | stat.S_IFCHR, os.makedev(1, 3))      # the null device
    w.toggle("radio button", "Expand image")
    w.click("Next  >")
    w.wait_title("Select image filename and new size")
    choose_file(w, path)
    assert w.dismiss_dialog() == ["Can't open image!"]
    assert expand_fields(w) == ["", "", ""]
    assert not w.sensitive(w.button("Go!"))


def real_engine_wizard(session, wizards, work):
    """The wizard on the real engine, started in the folder `work`."""
    w = wg.Wizard(session, engine=None)
    wizards.append(w)
    engine_wrapper(w.dir, wg.ENGINE)
    w.start(cwd=work).attach()
    return w


@pytest.fixture(scope="module")
def locales():
    """A folder of compiled locales whose numbers have a decimal comma."""
    folder = tempfile.mkdtemp(prefix="zarvo-loc-")
    for name in ("de_DE", "fr_FR"):
        subprocess.run(["localedef", "-i", name, "-f", "UTF-8", os.path.join(folder, name + ".UTF-8")],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    yield folder
    shutil.rmtree(folder)


# The engine writes its sizes with a point. In a language whose numbers have
# a comma, the wizard read "20.0" as 20 and "0.9" as 0, so a disk's size
# (the sum of its rows) lost every fraction and showed "64,0".
@pytest.mark.parametrize("lang", [{"LANG": "de_DE.UTF-8"}, {"LC_ALL": "fr_FR.UTF-8"},
                                  {"LANG": "C", "LC_NUMERIC": "de_DE.UTF-8"}],
                         ids=["LANG", "LC_ALL", "LC_NUMERIC"])
def test_disk_sizes_in_a_language_with_a_decimal_comma(session, wizards, listing, locales, lang):
    text, _ = listing
    # the first row's size made 0.9: the disk's sum shows whether it was read
    first = wizard_rows(text)[0][0]
    text = text.replace(first, first[:210] + "%8s" % "0.9" + first[218:], 1)
    rows = [c for _, c in wizard_rows(text)]
    assert rows[0]["size"] == "0.9"
    w = wg.Wizard(session, {"list": text})
    wizards.append(w)
    w.start(env=dict(lang, LOCPATH=locales)).attach()
    w.click("Next  >")
    w.wait_title("Select physical drive")
    assert w.table() == disk_sizes(rows)


@pytest.mark.skipif(not wg.ENGINE, reason="the engine is not built")
def test_real_engine_lists_the_disks_of_its_profile(session, wizards):
    """The real engine next to the wizard lists the raw image disks that a
    profile in the working directory mounts."""
    work = tempfile.mkdtemp(prefix="zarvo-real-")
    make_disks(work)
    w = real_engine_wizard(session, wizards, work)
    w.click("Next  >")
    w.wait_title("Select physical drive")
    # A disk's size is the sum of its rows: disk 2's EBR track lies in none.
    assert w.table() == [["1", "64.0"], ["2", "31.0"]]
    w.select_rows([0])
    w.click("Next  >")
    w.wait_title("Select partitions")
    cells = w.table()
    # The area behind the disk's last partition has an id above all four
    # partition ids of the machine.
    assert [(c[0], c[2], c[3], c[8]) for c in cells] == [
        ("01", "Free", "", "1.0"), ("01", "Prim", "06", "20.0"), ("02", "Prim", "83", "10.0"),
        ("05", "Free", "", "33.0")]
    assert cells[1][5] == "FAT16" and cells[1][7] == "FIRSTDISK"
    assert not os.path.exists(os.path.join(work, "zarvo.out"))


@pytest.mark.skipif(not wg.ENGINE, reason="the engine is not built")
def test_real_engine_failing_grab(session, wizards):
    """The real engine answers the wizard's grab with its failure (the disk
    was cut short after the listing, so the second partition no longer
    fits): the wizard shows the engine's message and leaves no image."""
    work = tempfile.mkdtemp(prefix="zarvo-real-")
    make_disks(work)
    w = real_engine_wizard(session, wizards, work)
    to_confirmation(w, 0, [1, 2], "my image")
    os.truncate(os.path.join(work, "one.img"), 30 * MiB)
    w.click("Go!")
    wg.wait_for(lambda: "Image not created, press \"Back\" or \"Exit\"." in w.labels(), "the failure")
    # The engine's last line is shown whole, however the pipe joined or cut
    # its lines on the way.
    assert "Message  252 : Command completed with serious errors" in w.labels(), w.labels()
    # The grab's log stays beside the source; no image.
    assert sorted(os.listdir(work)) == ["my image.log", "one.img", "profile.zrv", "two.img"]
    with open(os.path.join(w.dir, "wrapped.log")) as f:
        runs = f.read()
    assert runs.endswith("-q\n-G\nqvgrab\n\"my image\"\n-g:'01 02 '\n")


@pytest.mark.skipif(not wg.ENGINE or not grabcheck.engine_creates(),
                    reason="the engine cannot build the grab's mirror table yet")
def test_real_engine_grabs_two_partitions(session, wizards):
    """The wizard lists the disk that a profile mounts, grabs two of its
    partitions with the real engine, and the image passes the grab's own
    checks with independent readers."""
    work = tempfile.mkdtemp(prefix="zarvo-real-")
    src, parts = grabcheck.make_source(work, "mib")
    w = real_engine_wizard(session, wizards, work)
    to_partition_page(w, 0)
    cells = w.table()
    rows = [i for i, c in enumerate(cells) if c[2] != "Free" and c[0] in ("01", "03")]
    assert [cells[i][5] for i in rows] == ["FAT16", "EXT2"]
    w.select_rows(rows)
    w.click("Next  >")
    w.wait_title("Select image filename and options")
    w.set_text("text", "grabbed")
    w.click("Next  >")
    w.wait_title("Check selected options")
    w.click("Go!")
    w.wait_title("Image creation")
    wg.wait_for(lambda: "Completed" in w.labels(), "the end of the grab", timeout=240)
    assert w.progress() == pytest.approx(100.0)
    assert "Image created successfully. Press \"Finish\" button." in w.labels()
    shot(session, "real-grab-completed")
    with open(os.path.join(w.dir, "wrapped.log")) as f:
        assert f.read().endswith("-q\n-G\nqvgrab\n\"grabbed\"\n-g:'01 03 '\n")
    grabcheck.check_image(work, src, parts, [1, 3], True, out="grabbed.hdd")
    w.click("Finish")
    assert w.end()[0] == 0


@pytest.mark.parametrize("case", ["no", "cancel", "fail", "success", "0 without image"])
def test_existing_image_is_asked_for_and_kept(session, wizards, listing, case):
    """A typed name whose image exists: a question; No stays on the options
    page and runs nothing; a cancelled or failed grab leaves the old image
    byte for byte under its name, a complete one replaces it; nothing is
    left beside it. An engine that ends with 0 but wrote no image has
    failed: no success is shown and the old image stays."""
    steps = {"no": [], "cancel": [{"create": True}, {"out": "5.0%  partition 1 of 1\n"}, {"gate": "never"}],
             "fail": [{"create": True}, {"out": "Message  252 : Command completed with serious errors\n"}],
             "success": [{"create": True}, {"out": "100.0% partition 1 of 1\n"}],
             "0 without image": [{"out": "100.0% partition 1 of 1\n"}]}[case]
    w = open_wizard(session, wizards, dict(grab_scenario(steps, 252 if case == "fail" else 0), list=listing[0]))
    image = os.path.join(w.dir, "old.hdd")
    old = os.urandom(3 * 4096 + 17)
    with open(image, "wb") as f:
        f.write(old)
    to_partition_page(w, 0)
    w.select_rows([i for i, c in enumerate(w.table()) if c[2] != "Free"][:1])
    w.click("Next  >")
    w.wait_title("Select image filename and options")
    w.set_text("text", "old")                       # the grab adds ".hdd"
    w.click("Next  >")
    answer = "No" if case == "no" else "Yes"
    assert w.answer_dialog(answer) == ['The file "old.hdd" already exists.\nDo you want to replace it?']
    if case == "no":
        assert w.title() == "Select image filename and options"
        assert len(w.runs()) == 1
    else:
        w.wait_title("Check selected options")
        w.click("Go!")
        if case == "cancel":
            wg.wait_for(lambda: "5.0%  partition 1 of 1" in w.labels(), "the grab to run")
            assert os.path.getsize(image) == 4096     # the engine has the name
            w.click("Cancel")
        wg.wait_for(lambda: "Completed" in w.labels() or
                    "Image not created, press \"Back\" or \"Exit\"." in w.labels(), "the end of the grab")
        assert w.runs()[1]["argv"][3:5] == ["qvgrab", '"old"']
        assert ("Completed" in w.labels()) == (case == "success")
    with open(image, "rb") as f:
        assert f.read() == (bytes(4096) if case == "success" else old)
    assert [n for n in os.listdir(w.dir) if n.startswith("old")] == ["old.hdd"]


def test_keyboard_only(session, wizards, listing):
    """A grab by keyboard alone: Enter goes on from every page (from the
    lists, the name and the check box too), the arrows choose in the lists,
    Tab goes forward; each page starts on its first control."""
    text, rows = listing
    w = open_wizard(session, wizards, dict(grab_scenario([{"out": "50.0%  partition 1 of 1\n"}, {"gate": "g"},
                                                          {"create": True}]), list=text))
    assert w.focused() == ("push button", "Next  >")
    w.key("Return")
    w.wait_title("Select physical drive")
    wg.wait_for(lambda: w.focused() == ("table", ""), "the disk list to have the focus")
    assert w.selected_rows() == [] and not w.sensitive(w.button("Next  >"))
    w.key("Down")                                  # the cursor comes onto the list
    wg.wait_for(lambda: w.selected_rows() == [0], "the first disk chosen")
    w.key("Down")
    wg.wait_for(lambda: w.selected_rows() == [1], "the second disk chosen")
    w.key("Up")
    wg.wait_for(lambda: w.selected_rows() == [0], "the first disk again")
    w.key("Return")
    w.wait_title("Select partitions")
    wg.wait_for(lambda: w.focused() == ("table", ""), "the partition list to have the focus")
    cells = w.table()
    part = [i for i, c in enumerate(cells) if c[2] != "Free"][0]
    # Down goes from row to row; a free area is never chosen on the way.
    for _ in range(len(cells)):
        w.key("Down")
        assert all(cells[r][2] != "Free" for r in w.selected_rows())
        if w.selected_rows() == [part]:
            break
    assert w.selected_rows() == [part]
    w.key("Return")
    w.wait_title("Select image filename and options")
    wg.wait_for(lambda: w.focused() == ("text", ""), "the name entry to have the focus")
    w.type_text("keys")
    w.key("Tab")
    assert w.focused() == ("push button", "")        # the folder button
    w.key("Tab")
    assert w.focused() == ("check box", "Force partition compatibility with older operating systems")
    w.key("space")
    wg.wait_for(lambda: not w.one("check box").getState().contains(session.atspi.STATE_CHECKED), "no dummies")
    w.key("Return")
    w.wait_title("Check selected options")
    assert w.focused() == ("push button", "Go!")
    w.key("Return")
    w.wait_title("Image creation")
    wg.wait_for(lambda: "50.0%  partition 1 of 1" in w.labels(), "the grab to run")
    assert w.focused() == ("push button", "Cancel")
    w.open_gate("g")
    wg.wait_for(lambda: "Completed" in w.labels(), "the end of the grab")
    wg.wait_for(lambda: w.focused() == ("push button", "Finish"), "Finish to have the focus")
    assert w.runs()[1]["argv"][3:] == ["qvgrab", '"keys"', "-g:'%s '" % cells[part][0], "-D-"]
    w.key("Return")
    assert w.end()[0] == 0
    assert os.path.exists(os.path.join(w.dir, "keys.hdd"))


def test_single_disk_is_chosen_and_the_task_text_is_whole(session, wizards, listing):
    """With one disk its row is chosen at once and Next is on; the task
    page's description is seen whole within the window (its last word's
    ink stands inside the label and the window)."""
    text, rows = listing
    lines = text.split("\n")
    one = [l for l in lines if not (l[:1].isdigit() and l[3:5] == " 2")]
    w = open_wizard(session, wizards, {"list": "\n".join(one)})
    label = [l for l in w.all(role="label") if l.name.startswith("You can create")][0]

    def reading(name):
        box = extents(label)
        columns, lines_y = ink(screen(session, name), box)
        return box, extents(w.window), columns, lines_y

    def whole(r):
        box, window, columns, _lines_y = r
        return box[2] <= window[2] and bool(columns) and columns[-1] < box[2] - 2

    def wrapped(r):
        # the text wraps into lines rather than running past the edge
        return whole(r) and r[3][-1] - r[3][0] > 20
    # (read again while a loaded machine is still drawing the page)
    settled(wrapped, lambda: reading("task-description"))
    lines_y = reading("task-description")[3]
    # a window made narrower (as a window manager may) wraps it anew
    width = extents(w.window)[2] - extents(w.window)[0]
    wg.resize_window(session.display, "Qenvox Image Utility", width - 100, 374)
    wg.wait_for(lambda: extents(w.window)[2] - extents(w.window)[0] <= width - 90, "the narrower window")
    settled(lambda r: whole(r) and len(r[3]) > len(lines_y) - 1, lambda: reading("task-description-narrow"))
    w.click("Next  >")
    w.wait_title("Select physical drive")
    assert w.table() == [["1", disk_sizes(rows)[0][1]]]
    assert w.selected_rows() == [0]
    assert w.sensitive(w.button("Next  >"))
    w.key("Return")
    w.wait_title("Select partitions")


TOO_LONG = ("The image filename is too long for the engine's command line (259 characters, "
            "the partition numbers included): please choose a shorter name.")


@pytest.mark.skipif(not wg.ENGINE, reason="the engine is not built")
@pytest.mark.parametrize("task", ["grab", "expand"])
def test_command_longer_than_the_engine_takes_is_refused_on_the_page(session, wizards, task):
    """The engine refuses a command of more than 259 characters without a
    word on its standard output: a long image name would end the run with an
    empty message. The page refuses the name, where it can be changed; a name
    that just fits runs."""
    work = tempfile.mkdtemp(prefix="zarvo-real-")
    make_disks(work)
    w = real_engine_wizard(session, wizards, work)
    if task == "grab":
        to_partition_page(w, 0)
        w.select_rows([1, 2])
        w.click("Next  >")
        w.wait_title("Select image filename and options")
        # qvgrab "name" -g:'01 02 ' -D-: 259 characters with a name of 234
        for name, fits in (("n" * 235, False), ("n" * 234, True)):
            w.set_text("text", name)
            w.toggle("check box", "Force partition compatibility with older operating systems")
            w.click("Next  >")
            if fits:
                break
            assert w.dismiss_dialog() == [TOO_LONG]
            assert w.title() == "Select image filename and options"
            w.toggle("check box", "Force partition compatibility with older operating systems")
        w.wait_title("Check selected options")
        w.click("Go!")
        wg.wait_for(lambda: "Completed" in w.labels(), "the grab of the name that fits")
        assert os.path.getsize(os.path.join(work, name + ".hdd")) > 30 * MiB
    else:
        # qvexpand "path" and ten digits: 260 characters with a path of 238
        image = os.path.join(work, "x" * (237 - len(work)))
        with open(image, "wb") as f:
            f.truncate(3 * MiB)
        w.toggle("radio button", "Expand image")
        w.click("Next  >")
        w.wait_title("Select image filename and new size")
        choose_file(w, image, work)
        assert w.dismiss_dialog() == [TOO_LONG]
        assert expand_fields(w) == ["", "", ""]
        os.rename(image, image[:-1])
        choose_file(w, image[:-1], work)
        wg.wait_for(lambda: expand_fields(w)[1] == "3", "the current size")
    log = os.path.join(w.dir, "wrapped.log")
    words = open(log).read().split("\n") if os.path.exists(log) else []
    # the refused name never reached the engine, the one that fits did
    assert words.count("qvgrab") == (1 if task == "grab" else 0) and "qvexpand" not in words
    shutil.rmtree(work)
