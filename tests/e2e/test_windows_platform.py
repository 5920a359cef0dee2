"""The Windows platform layer under wine: the version line and the
drive-letter warning by system version, priority, volumes, directory
creation, plain output into a file, the start-up disk map and selection,
the NT registry disk value against a struct oracle, CD-ROM letters and DOS devices, and the console: colours and
keys in a tmux pane."""
import os
import re
import shutil
import struct
import subprocess
import time
import uuid

import pytest

import terminal
import fixtures as fx
import zarvo

pytestmark = pytest.mark.skipif(not zarvo.win_available(), reason="Windows engine not built")

WIN_PROMPT = "Zarvo winNT;  Cmd :"     # the console leaves no trailing blank


_own_prefix = None


@pytest.fixture(scope="module", autouse=True)
def own_prefix(tmp_path_factory):
    """This file writes the registry (HKLM\\System\\Disk) and DOS devices,
    which live in the prefix: it runs in a copy of the shared prefix, so the
    engines other tests start beside it never race its values."""
    global _own_prefix
    shared = zarvo.wine_prefix()
    own = str(tmp_path_factory.mktemp("wine") / "prefix")
    subprocess.run(["cp", "-a", shared, own], check=True)
    _own_prefix = own
    yield
    _own_prefix = None
    server = shutil.which("wineserver")
    if server:
        subprocess.run([server, "-k"], env=zarvo.clean_env({"WINEPREFIX": own}),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    shutil.rmtree(own, ignore_errors=True)


def prefix():
    assert _own_prefix, "the module's prefix is made before its tests run"
    return _own_prefix


def wine_env():
    return zarvo.clean_env({"WINEPREFIX": prefix(), "WINEDEBUG": "-all", "DISPLAY": ""})


def wine(argv, cwd, stdout=subprocess.PIPE, timeout=300):
    """wine with argv (a program and its arguments), stdin from /dev/null."""
    w = shutil.which("wine") or shutil.which("wine64")
    return subprocess.run([w] + list(argv), cwd=cwd, env=wine_env(), stdin=subprocess.DEVNULL,
                          stdout=stdout, stderr=subprocess.PIPE, timeout=timeout)


def engine(cwd, commands, switches=("-d:0", *zarvo.QUIET, "-b")):
    return zarvo.run_wine([*switches, *zarvo.line(*commands)], cwd, prefix=prefix())


def disk_value(cwd, name):
    """A value of HKLM\\System\\Disk as reg shows it: (type, data) or None."""
    r = wine(["reg", "query", r"HKLM\System\Disk", "/v", name], cwd)
    m = re.search(r"^\s+" + re.escape(name) + r"\s+(REG_\w+)\s+(\S*)\s*$",
                  r.stdout.decode("latin-1"), re.M)
    return (m.group(1), m.group(2)) if m else None


# ------------------------------------------------------------ system version

@pytest.mark.parametrize("version, line, warned", [
    ("winxp", "Windows-XP 5.10    build 2600: Service Pack 3", True),
    ("nt40", "Windows-NT 4.00    build 1381: ", False),
])
def test_version_line_and_drive_letter_warning(tmp_path, version, line, warned):
    d = str(tmp_path)
    # The version is given to a copy of the program under a name of its own,
    # so the shared prefix stays as it is for every other program.
    exe = f"zrv{version}.exe"
    shutil.copy(zarvo.WIN_ENGINE, os.path.join(d, exe))
    r = wine(["reg", "add", rf"HKCU\Software\Wine\AppDefaults\{exe}", "/v", "Version",
              "/d", version, "/f"], d)
    assert r.returncode == 0, r
    r = wine([exe, "-70", "-d:0", "-a", "-B-", "-t-", "fdisk", "#", "ntmap", "V"], d)
    out = r.stdout.decode("latin-1").replace("\r\n", "\n")
    with open(os.path.join(d, "ZRV-70.log"), encoding="latin-1") as f:
        log = f.read()
    assert f"OS version info '{line}" in log, log[-3000:]
    ntmap = out[out.find("executing:  ntmap V"):]
    question = "WARNING: The 'ntmap' command might cause driveletter assignment"
    assert (question in ntmap) == warned, out
    if warned:                     # nobody answers: nothing runs
        assert "You are running Windows version 5.1, build 2600" in ntmap, out
        assert "Number of disks" not in ntmap, out


# ------------------------------------------------------------ OS services

def test_priority_volumes_paths_and_plain_output(tmp_path):
    d = str(tmp_path)
    img = os.path.join(d, "fat.img")
    with open(img, "wb") as f:
        f.truncate(1 << 20)
    subprocess.run(["mkfs.fat", "-F", "12", img], check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(d, "readme"), "w") as f:
        f.write("saved through a nested folder\n")
    subprocess.run(["mcopy", "-i", img, os.path.join(d, "readme"), "::README.TXT"], check=True)
    with open(os.path.join(d, "blocker"), "w") as f:
        f.write("a file where a folder is wanted\n")
    commands = ["say x", "set prio x", "vol", "im fat.img -q", r"\README.TXT",
                r"saveto sub\deeper", r"saveto blocker\inside", "vol c: -R"]
    argv = [zarvo.WIN_ENGINE, "-d:0", "-B-", "-t-", "-b", *zarvo.line(*commands)]      # colours are asked for
    with open(os.path.join(d, "out.txt"), "wb") as out:
        wine(argv, d, stdout=out)
    with open(os.path.join(d, "out.txt"), "rb") as f:
        raw = f.read()
    assert b"\x1b" not in raw, raw[:2000]
    text = raw.decode("latin-1").replace("\r\n", "\n")
    assert re.search(r"^x$", text, re.M), text
    assert "Relative priority : maXimum" in text, text
    vols = re.findall(r"^OS Volume info on : (\w):", text, re.M)
    assert "C" in vols and "Z" in vols, text
    with open(os.path.join(d, "sub", "deeper", "README.TXT")) as f:
        assert f.read() == "saved through a nested folder\n"
    assert "Cannot create directory, a file '" in text and "blocker' exists" in text, text
    assert re.search(r"message +80 :", text), text
    assert not os.path.exists(os.path.join(d, "blocker", "inside"))
    # wine's drive C: answers the geometry request as a fixed disk's partition
    assert "Volume mediumtype : 12 = Fixed disk (partition)" in text, text


# ------------------------------------------------------------ NT registry

def oracle(disks):
    """The NT disk configuration value for [(signature, [(start, length,
    letter, logical), ...]), ...], byte positions in bytes."""
    body = struct.pack("<HH", len(disks), 0)
    for signature, parts in disks:
        body += struct.pack("<HHI", len(parts), 0, signature)
        for start, length, letter, logical in parts:
            body += struct.pack("<IIQQQQBBHHHB3x", 4, 0, start, length, 0, 0, letter, 1,
                                logical, 0xFFFF, 0, 1)
    total = 44 + len(body)
    return struct.pack("<IIIIIIIIIII", 3, 0, 0, 44, total - 44, total, 0, 0, 0, 0, 0) + body


def test_start_up_maps_the_disks_and_selects_disk_one(tmp_path):
    """The start-up media map of the Windows build over fake physical disks
    (0, 1 and 3: the gap ends them), in-memory disks with one FAT16 each:
    with -d:0 nothing is mapped or opened; with -d:24 two disks are mapped,
    both read, and disk 1 is open in the current store on PHYSICALDRIVE0."""
    prog = os.path.join(os.path.dirname(zarvo.WIN_ENGINE), "zrvstartdisk.exe")
    r = wine([prog], str(tmp_path))
    assert r.returncode == 0, r
    lines = [l for l in r.stdout.decode("latin-1").replace("\r\n", "\n").splitlines()
             if l.startswith("max ")]
    assert lines == [
        "max 0: mapped 0, partitions 0, current disk 0, opened '', type -1",
        "max 24: mapped 2, partitions 2, current disk 1, opened '\\\\.\\PHYSICALDRIVE0', type 6",
    ]


def test_registry_value_of_fake_physical_disks(tmp_path):
    d = str(tmp_path)
    writer = os.path.join(os.path.dirname(zarvo.WIN_ENGINE), "zrvntregwrite.exe")
    r = wine([writer], d)
    assert r.returncode == 0, r
    # The model of the writer: disk 1 with FAT16 C:, an extended partition,
    # NTFS D:, FAT32 E: and NTFS F: ending at sector 0xF0000000; disk 2 a
    # FAT16 without a letter; disk 3 a raw image disk, which has no record.
    want = oracle([
        (0xA1B2C301, [(63 * 512, 938 * 512, ord("C"), 1),
                      (1064 * 512, 937 * 512, ord("D"), 5),
                      (3064 * 512, (0xF0000000 - 3063) * 512, ord("F"), 6)]),
        (0xA1B2C302, [(63 * 512, 4938 * 512, 0, 1)]),
    ])
    assert len(want) == 272
    value = disk_value(d, "Information")
    assert value is not None and value[0] == "REG_BINARY", value
    assert bytes.fromhex(value[1]) == want


# A drive letter set inside an image file is the model's own: with no
# physical disk in the model the host's disk value stays as it is.
HOST_CASES = [
    ("setlet", ["mount -r:disk.img", "setlet 1 K"]),
    ("ntmap S", ["mount -r:disk.img", "fdisk", "ntmap S"]),
]


@pytest.mark.parametrize("commands", [c[1] for c in HOST_CASES], ids=[c[0] for c in HOST_CASES])
def test_letters_in_an_image_leave_the_host_alone(tmp_path, commands):
    d = str(tmp_path)
    disk = os.path.join(d, "disk.img")
    with open(disk, "wb") as f:
        f.truncate(8 << 20)
    subprocess.run(["sfdisk", "-q", disk], input="label: dos\nstart=2048, size=8192, type=6\n", text=True,
                   check=True, stdout=subprocess.PIPE)
    r = wine(["reg", "add", r"HKLM\System\Disk", "/v", "Information", "/t", "REG_BINARY", "/d", "0102", "/f"], d)
    assert r.returncode == 0, r
    r = engine(d, commands)
    assert disk_value(d, "Information") == ("REG_BINARY", "0102"), r.out
    assert "No physical disk in the Zarvo disk model, NT registry diskkey left unchanged" in r.out, r.out
    assert "NT drive-letter mapping updated" not in r.out, r.out


# A registry value is outside data: whatever bytes it holds, the displays
# show no control character (it moved the terminal) and count sizes in 64
# bits (the MiB of a length past 4 PiB came out cut to 32 bits). Rows: the
# partitions of the value as (start, length, letter, logical) in bytes, the
# CD-ROM value's text, what ntmap V and ntmap show.
HOSTILE_VALUES = [
    ("a control character as a letter", [(63 * 512, 100 << 20, 0x1B, 1)], None,
     "   drive letter   : . ", "PD 1    1     .:        100  not defined"),
    ("a length past 32 bits of MiB", [(63 * 512, 1 << 62, ord("K"), 1)], None,
     "   partition size : overflow", "PD 1    1     K:    4398046511104  not defined"),
    ("a CD-ROM value that starts with a control character", [(63 * 512, 1 << 20, ord("K"), 1)], "\x1b[2J",
     "   drive letter   : K ", "CD 1          .:      CDROM  not defined"),
]


@pytest.mark.parametrize("parts, cdrom, diskkey, letters",
                         [c[1:] for c in HOSTILE_VALUES], ids=[c[0] for c in HOSTILE_VALUES])
def test_hostile_registry_values_are_shown_safely(tmp_path, parts, cdrom, diskkey, letters):
    d = str(tmp_path)
    value = oracle([(0x1234, parts)]).hex()
    r = wine(["reg", "add", r"HKLM\System\Disk", "/v", "Information", "/t", "REG_BINARY", "/d", value, "/f"], d)
    assert r.returncode == 0, r
    if cdrom:
        r = wine(["reg", "add", r"HKLM\System\Disk", "/v", r"\Device\CdRom0", "/t", "REG_SZ", "/d", cdrom, "/f"], d)
        assert r.returncode == 0, r
    try:
        r = engine(d, ["fdisk", "ntmap V", "ntmap"])
    finally:
        wine(["reg", "delete", r"HKLM\System\Disk", "/v", r"\Device\CdRom0", "/f"], d)
    assert r.rc == 0, r
    out = r.out[r.out.find("executing:  ntmap V"):]
    assert "\x1b" not in out, out
    assert diskkey in out, out
    assert re.search("^" + re.escape(letters) + "$", out, re.M), out


# A disk value that cannot be read or that is damaged is named with the
# reason; the rc (208) alone said "Memory allocation error". Rows: the
# value as reg takes it (None: no value), what each display says.
UNREADABLE_VALUES = [
    ("no value", None, "Error reading DISK\\Information value:  2 = "),
    ("a damaged value", "0102", "The DISK\\Information value is damaged (2 bytes), it is not shown"),
]


@pytest.mark.parametrize("value, says", [c[1:] for c in UNREADABLE_VALUES], ids=[c[0] for c in UNREADABLE_VALUES])
def test_an_unreadable_registry_value_is_named(tmp_path, value, says):
    d = str(tmp_path)
    if value is None:
        wine(["reg", "delete", r"HKLM\System\Disk", "/v", "Information", "/f"], d)
    else:
        r = wine(["reg", "add", r"HKLM\System\Disk", "/v", "Information", "/t", "REG_BINARY", "/d", value, "/f"], d)
        assert r.returncode == 0, r
    assert disk_value(d, "Information") == (value and ("REG_BINARY", value))
    r = engine(d, ["fdisk", "ntmap V", "ntmap"])
    for word in ("ntmap V", "ntmap"):
        shown = fx.section(r.out, word)
        assert says in shown and "Zarvo message 208 : Memory allocation error" in shown, r.out
    assert r.rc == 208, r


# Under wine every read of a volume fails: the read error is the answer,
# never advice to repair data that was not read.
def test_unreadable_volume_reports_the_read_error(tmp_path):
    r = engine(str(tmp_path), ["vol c:"])
    assert re.search(r"message +30 : Read error at sector 0x00000000", r.out), r.out
    assert "fixboot" not in r.out and "MftRecSize wrong" not in r.out, r.out
    assert r.rc == 30, r


def test_cdrom_letter_and_dos_devices(tmp_path):
    d = str(tmp_path)
    r = engine(d, ["fdisk", "ntcdr 1 E", r"ntddd 0 Q: C:\windows", "ntdev Q:", "ntddd 2 Q:"])
    assert disk_value(d, r"\Device\CdRom0") == ("REG_SZ", "E:"), r
    assert re.search(r"^CD 1 +E: +CDROM ", r.out, re.M), r.out
    listing = r.out[r.out.find("DosDevice query result for: 'Q:' and '*'"):]
    assert re.search(r"^ +Q: = \\\?\?\\C:\\windows$", listing, re.M), r.out
    r = engine(d, ["fdisk", "ntcdr 1 -"])
    assert disk_value(d, r"\Device\CdRom0") is None, r


# ------------------------------------------------------------ console

class WineTmux(terminal.Tmux):
    """A tmux pane running the Windows engine under wine."""

    def __init__(self, args, cwd, stdin=None):
        """stdin: a file for standard input; the pane stays the console."""
        self.tmux = shutil.which("tmux")
        assert self.tmux, "tmux is installed by scripts/setup"
        self.sock = "zarvo-" + uuid.uuid4().hex[:12]
        self.env = wine_env()
        self.env["TERM"] = "xterm"
        w = shutil.which("wine") or shutil.which("wine64")
        cmd = " ".join(terminal._quote(a) for a in [w, zarvo.WIN_ENGINE] + list(args))
        if stdin:
            cmd += " <" + terminal._quote(stdin)
        self._start(cwd, cmd)

    def coloured(self):
        r = self._tmux("capture-pane", "-p", "-e", "-t", "z", "-S", "-3000")
        return r.stdout.decode("latin-1")


# tmux key names and the codes the terminal key reader gives for them
KEYS = [("Escape", 0x1B), ("Up", 0x148), ("F1", 0x13B), ("M-x", 0x12D), ("C-Up", 0x18D)]


def test_console_colours_and_keys(tmp_path):
    d = str(tmp_path)
    fx.script(d, ["say green"], "green.zrv")
    t = WineTmux(["-70", "-d:0", "-B-", "-t-", "-Q-", "say", "ready"], d)
    try:
        t.wait_for(WIN_PROMPT, timeout=60)
        t.text("run green.zrv")            # a script's commands are echoed
        t.keys("Enter")
        t.wait_for(WIN_PROMPT, 2)
        # the echo line's command in bright green, as the console shows it
        assert re.search(r"executing: \x1b\[92mrun green\.zrv", t.coloured()), t.coloured()
        for n, (key, _) in enumerate(KEYS, 1):
            t.text("confirm -y")
            t.keys("Enter")
            t.wait_for("Continue ? [Y/N] :", n)
            t.keys(key)
            t.wait_for(WIN_PROMPT, n + 2)
        t.text("quit")
        t.keys("Enter")
        deadline = time.time() + 60
        log = ""
        while time.time() < deadline and "Closing logfile" not in log:
            time.sleep(0.2)
            with open(os.path.join(d, "ZRV-70.log"), encoding="latin-1") as f:
                log = f.read()
    finally:
        t.close()
    codes = [int(c, 16) for c in re.findall(r"Key event code: 0x([0-9a-f]+)", log)]
    assert codes == [c for _, c in KEYS], log[-3000:]


# Standard input from the null device while a console is there (a script
# run "< NUL", the wizard's engine in its hidden console): the null device
# is a character device, but no keyboard. A question or a message takes its
# answer from standard input and finds its end, as on Linux, and the run
# ends by itself; it waited for a key of the console. Rows: the command,
# what it shows.
NO_KEYBOARD = [
    ("a question", "confirm -y", "Continue ? [Y/N] :"),
    ("a message", "confirm", "Press [Space-bar] to continue"),
]


@pytest.mark.parametrize("command, shows", [c[1:] for c in NO_KEYBOARD], ids=[c[0] for c in NO_KEYBOARD])
def test_input_from_the_null_device_is_no_keyboard(tmp_path, command, shows):
    t = WineTmux(["-d:0", "-B-", "-t-", *command.split()], str(tmp_path), stdin="/dev/null")
    try:
        rc = t.wait_exit(timeout=60)
        screen = t.screen()
    finally:
        t.close()
    assert shows in screen, screen
    assert "Zarvo message 225 : Function, confirmation or message aborted" in screen, screen
    assert rc == 225, screen
