"""Media commands in FDISK mode: raw image disks, memory disks, the media
map, disk numbering and unmounting, as the engine's users run them."""
import os
import re
import shutil
import stat
import struct
import subprocess
import tempfile

import pytest
import fixtures as fx
import zarvo

GEO_LINE = ("New RawImage disk : I{slot} created as disknr: {disk} "
            "with Geo Cyl:{cyl:5d} H:255 S:63")


def workdir():
    return zarvo.workdir("zarvo-media-")


def image(cwd, name, size):
    path = os.path.join(cwd, name)
    with open(path, "wb") as f:
        f.truncate(size)
    return path


commands = zarvo.line


def media_rows(out):
    """The rows of the last media listing: (disk, kind, nr, text)."""
    block = out.rsplit("====  =====  ====", 1)[-1].split("\n\n", 1)[0]
    rows = []
    for line in block.splitlines()[1:]:
        m = re.match(r"^\s*(\d+)\s+(\w+)\s+(\d+)\s+(.*)$", line)
        if m:
            rows.append((int(m.group(1)), m.group(2), int(m.group(3)), m.group(4)))
    return rows


@pytest.mark.parametrize("size", [
    512,
    1 << 20,
    16065 * 512,            # exactly one cylinder
    16065 * 512 + 1,        # one byte more: not a whole sector, no second one
    16065 * 512 + 512,      # one sector more: a second one
    100 << 20,
    (1 << 30) + 512,
])
def test_raw_image_geometry_follows_the_file_size(size):
    cwd = workdir()
    image(cwd, "disk.img", size)
    r = zarvo.run(["mount", "-r:'disk.img'"], cwd=cwd)
    sectors = size // 512
    cyl = (sectors - 1) // 16065 + 1 if sectors else 0
    assert r.rc == 0, r
    assert GEO_LINE.format(slot=1, disk=1, cyl=cyl) + "\n" in r.out, r


# Nothing to list, or an image without a sector to read a table from: the
# run said "Zarvo message 244" (245 after mounting such an image as a disk
# of no sectors) and answered 0, so a script went on as if there were a
# disk. (files made: name and size; the command line; its rc; what it says)
NOTHING_THERE = [
    ({}, "part", 244, "Error 244 in ReadDiskInfo"),
    ({}, "part -s -w-", 244, "Error 244 in ReadDiskInfo"),
    ({}, "query", 244, "Error 244 in ReadDiskInfo"),
    ({}, "fdisk", 244, "Error 244 in ReadDiskInfo"),
    ({"disk.img": 1 << 20}, "mount -r:disk.img # unmount 1 # part", 244, "Error 244 in ReadDiskInfo"),
    ({"empty.img": 0}, "mount -r:empty.img", 245,
     "Image file 'empty.img' holds no whole sector: the disk has no sector to read"),
    ({"tiny.img": 511}, "mount -r:tiny.img", 245,
     "Image file 'tiny.img' holds no whole sector: the disk has no sector to read"),
]


@pytest.mark.parametrize("files,line,rc,said", NOTHING_THERE, ids=[c[1] for c in NOTHING_THERE])
def test_nothing_to_list_or_mount_is_a_failure(files, line, rc, said):
    cwd = workdir()
    for name, size in files.items():
        image(cwd, name, size)
    r = zarvo.run(commands(line), cwd=cwd)
    assert r.rc == rc, r
    assert said in r.out, r
    assert re.search(r"\nZarvo message +%d : " % rc, r.out), r
    if rc == 245:
        # the disk is there, of no cylinder
        assert GEO_LINE.format(slot=1, disk=1, cyl=0) + "\n" in r.out, r


def test_partition_display_runs_after_the_mount():
    if not shutil.which("sfdisk"):
        pytest.skip("sfdisk is installed by scripts/setup")
    cwd = workdir()
    path = image(cwd, "disk.img", 50 << 20)
    subprocess.run(["sfdisk", "-q", path], check=True, text=True,
                   input="label: dos\nstart=2048, size=40960, type=83\nstart=43008, type=c\n")
    r = zarvo.run(["mount", "-r:disk.img"], cwd=cwd)
    assert r.rc == 0, r
    after = r.out.split(GEO_LINE.format(slot=1, disk=1, cyl=7), 1)[1]
    # the partition table lists both partitions with their types and sizes
    assert re.search(r"01 .*Prim 83 LinuxNatv.* 20\.0", after), r
    assert re.search(r"02 .*Prim 0c FAT32-Ext.* 29\.0", after), r


def test_two_images_get_the_next_numbers_and_media_lists_them():
    cwd = workdir()
    image(cwd, "first.img", 10 << 20)
    image(cwd, "second disk.img", 20 << 20)
    r = zarvo.run(commands("mount -r:first.img", "mount -r:'second disk.img'", "media"), cwd=cwd)
    assert r.rc == 0, r
    assert GEO_LINE.format(slot=1, disk=1, cyl=2) in r.out, r
    assert GEO_LINE.format(slot=2, disk=2, cyl=3) in r.out, r
    assert media_rows(r.out) == [(1, "Iraw", 1, "first.img"), (2, "Iraw", 2, "second disk.img")], r


def test_memory_disk_by_size_and_geometry():
    r = zarvo.run(commands("mount 100 255 63", "media", "vstatus"))
    assert r.rc == 0, r
    assert ("New virtual disk  : V1 created as disknr: 1 with Geo Cyl:   13 H:255 S:63\n"
            in r.out), r
    assert media_rows(r.out) == [(1, "Virt", 1, "Using size/geo : 100 255 63")], r
    assert "\nNumber of Vdisks  : 1\n" in r.out, r
    assert "Geo Vdisk V1  Cyl :    13 H:255 S:63 = 7.79 Mb Disksize : 0x00032FCD" in r.out, r


def test_memory_disk_beyond_32_bit_sectors_is_refused():
    r = zarvo.run(commands("mount 2097152 255 63", "media"))
    assert r.rc == 0, r                                   # media ran last
    assert "does not fit a disk of 32-bit sector numbers" in r.out, r
    assert media_rows(r.out) == [], r


def test_unmount_then_unmount_again():
    cwd = workdir()
    image(cwd, "disk.img", 1 << 20)
    r = zarvo.run(commands("mount -r:disk.img", "unmount 1", "media"), cwd=cwd)
    assert r.rc == 0, r
    assert "Removing partitionable media mapping for:\n  1   Iraw     1    disk.img\n" in r.out, r
    assert media_rows(r.out) == [], r
    r = zarvo.run(commands("mount -r:disk.img", "unmount 1", "unmount 1"), cwd=cwd)
    assert r.rc == 232, r
    assert r.out.rstrip().endswith("Searched item not found"), r


def test_unmount_renumbers_the_later_disks():
    cwd = workdir()
    for name in ("a.img", "b.img", "c.img"):
        image(cwd, name, 1 << 20)
    r = zarvo.run(commands("mount -r:a.img -o-", "mount -r:b.img -o-", "mount -r:c.img -o-",
                           "unmount 2", "media"), cwd=cwd)
    assert r.rc == 0, r
    assert media_rows(r.out) == [(1, "Iraw", 1, "a.img"), (2, "Iraw", 3, "c.img")], r


@pytest.mark.parametrize("argument,rc,left", [
    ("*", 0, 0),
    ("-l", 0, 2),            # the last one
    ("abc", 231, 3),         # an invalid argument unmounts nothing
    ("1x", 231, 3),
    ("65537", 231, 3),       # never disk 1
    ("4", 232, 3),
])
def test_unmount_arguments(argument, rc, left):
    cwd = workdir()
    image(cwd, "a.img", 1 << 20)
    r = zarvo.run(commands("mount -r:a.img -o-", "mount 1 16 63 -o-", "mount 2 16 63 -o-",
                           "unmount " + argument), cwd=cwd)
    assert r.rc == rc, r
    r2 = zarvo.run(commands("mount -r:a.img -o-", "mount 1 16 63 -o-", "mount 2 16 63 -o-",
                            "unmount " + argument, "media"), cwd=cwd)
    rows = media_rows(r2.out)
    assert len(rows) == left, r2
    if argument == "-l":
        assert [row[1] for row in rows] == ["Iraw", "Virt"], r2
    if rc == 231:
        assert "Invalid disk number: " + argument in r.out, r


def test_missing_image_file_and_a_device_that_is_no_block_device():
    cwd = workdir()
    image(cwd, "plain.img", 1 << 20)
    r = zarvo.run(["mount", "-r:missing.img"], cwd=cwd)
    assert r.rc == 2, r
    assert "Image file 'missing.img' cannot be opened: No such file or directory" in r.out, r
    for device in ("plain.img", "/nonexist"):            # the failure is the command's rc
        r = zarvo.run(["mount", "-p:" + device], cwd=cwd)
        assert r.rc == 232, r
        assert f"\nDevice '{device}' does not exist!\n" in r.out, r
    r = zarvo.run(commands("mount -p:plain.img", "media"), cwd=cwd)
    assert r.rc == 0, r
    assert "\nDevice 'plain.img' does not exist!\n" in r.out, r
    assert media_rows(r.out) == [], r


@pytest.mark.parametrize("words,rc", [
    (["-r", "disk.img"], 231),                 # the colon forgotten
    (["-r:"], 231),                            # no file named
    (["-r:disk.img", "extra"], 231),
    (["-r:disk.img", "-p:/dev/null"], 231),    # two kinds at once
    (["-r:disk.img", "-v"], 231),
    (["-c", "disk.img"], 231),
    (["-r:disk.img", "-?"], 0),                # asking for the usage is no failure
])
def test_mount_that_cannot_be_made_as_asked_fails(words, rc):
    """The usage is shown and nothing is mounted; the rc says so, so that a
    script or a caller does not go on as if the disk were there."""
    cwd = workdir()
    image(cwd, "disk.img", 1 << 20)
    r = zarvo.run(["mount"] + words, cwd=cwd)
    assert r.rc == rc, r
    assert "Mount a new partitionable medium" in r.out, r
    r = zarvo.run(commands(" ".join(["mount"] + words), "media"), cwd=cwd)
    assert media_rows(r.out) == [], r


NOBODY = 65534
CANDIDATES = ([f"/dev/{p}{c}" for p in ("hd", "sd", "vd", "xvd") for c in "abcdefgh"]
              + [f"/dev/nvme{c}n{n}" for c in range(8) for n in range(1, 5)]
              + [f"/dev/mmcblk{n}" for n in range(8)])


def as_nobody(argv, cwd):
    return subprocess.run(["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
                           zarvo.ENGINE] + argv, cwd=cwd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=zarvo.clean_env(), timeout=60)


def refused_disk():
    """The first disk the start-up probe finds, when nobody may open none
    of them (else None): the probe then opens nothing."""
    disks = [d for d in CANDIDATES if os.path.exists(d) and stat.S_ISBLK(os.stat(d).st_mode)]
    if not disks or any(os.stat(d).st_mode & 0o006 for d in disks):
        return None
    return disks[0]


HINT = ("\n  Linux: Your userid must be a member of the 'disk' group\n"
        "         or you should login to the system as 'root'.\n")


@pytest.mark.parametrize("case", ["mount -p", "mount -p, a closed folder", "start-up disks"])
def test_a_disk_that_is_there_but_refused_is_named_with_the_reason(case):
    """An ordinary user: a block device that the system refuses to open is
    neither said not to exist nor left out in silence."""
    if os.geteuid() != 0:
        pytest.skip("making the device node and changing the user need the superuser")
    # The user must reach the folder: it lies outside the test's own (private) one.
    cwd = tempfile.mkdtemp(prefix="zarvo-nobody-", dir=os.environ.get("TMPDIR", "/tmp"))
    try:
        refused_case(case, cwd)
    finally:
        shutil.rmtree(cwd, ignore_errors=True)


def refused_case(case, cwd):
    os.chmod(cwd, 0o777)
    if case.startswith("mount -p"):
        folder = os.path.join(cwd, "dev")
        os.mkdir(folder, 0o700 if "closed" in case else 0o755)
        node = os.path.join(folder, "disk")
        os.mknod(node, 0o600 | stat.S_IFBLK, os.makedev(7, 255))
        r = as_nobody(["-d:0"] + zarvo.QUIET + ["mount", "-p:" + node], cwd)
        out = r.stdout.decode("latin-1")
        assert r.returncode == 5, out
        assert f"\nDevice '{node}' cannot be opened: Permission denied\n" in out, out
        assert "does not exist" not in out, out
    else:
        disk = refused_disk()
        if disk is None:
            pytest.skip("no disk on this machine that an ordinary user cannot open")
        r = as_nobody(zarvo.QUIET + ["part"], cwd)   # the probe opens none: nobody may not
        out = r.stdout.decode("latin-1")
        assert "Number of disks   : 0\n" in out, out
        assert f"Disk '{disk}' cannot be opened: Permission denied\n" + HINT in out, out


def test_read_only_run_leaves_the_image_alone():
    cwd = workdir()
    path = image(cwd, "disk.img", 1 << 20)
    r = zarvo.run(["-R", "mount", "-r:disk.img"], cwd=cwd)
    assert r.rc == 0, r
    assert os.path.getsize(path) == 1 << 20
    with open(path, "rb") as f:
        assert f.read() == bytes(1 << 20)


def test_twenty_four_disks_and_no_more():
    cwd = workdir()
    image(cwd, "x.img", 1 << 20)
    # 23 memory disks (every slot), the 24th disk
    fx.script(cwd, ["mount 1 16 63 -o-"] * 23 + ["mount -r:x.img -o-"], "profile.zrv")
    r = zarvo.run(commands("mount -r:x.img -o-"), cwd=cwd)
    assert r.rc == 232, r
    assert "New RawImage disk : I1 created as disknr: 24 " in r.out, r
    assert "The media map is full, no more than 24 disks can be mounted" in r.out, r
    r = zarvo.run(commands("mount 1 16 63 -o-"), cwd=cwd)
    assert r.rc == 232, r


def test_twenty_fourth_memory_disk_has_no_slot():
    cwd = workdir()
    fx.script(cwd, ["mount 1 16 63 -o-"] * 23, "profile.zrv")
    r = zarvo.run(commands("mount 1 16 63 -o-"), cwd=cwd)
    assert r.rc == 244, r
    assert "No free virtual disk slot" in r.out, r


def template(path, cyl, heads, sects, cyl_size):
    header = bytearray(512)
    text = (b"Saved disk sectors (MBR, EBR, BOOTREC, no LVM)\r\n"
            b"Zarvo Linux; version 0.90 2024-01-01\r\n")
    header[:len(text)] = text
    header[383] = 0x1A
    struct.pack_into("<III", header, 400, cyl, heads, sects)
    struct.pack_into("<I", header, 426, cyl_size)
    with open(path, "wb") as f:
        f.write(header)


def test_memory_disk_from_a_partition_save_file():
    cwd = workdir()
    template(os.path.join(cwd, "saved.v1.pd2"), 500, 255, 63, 16065)
    r = zarvo.run(commands("mount saved.v1", "media"), cwd=cwd)
    assert "New virtual disk  : V1 created as disknr: 1 with Geo Cyl:  500 H:255 S:63\n" in r.out, r
    assert "Run PRESTORE from : saved.v1.pd2 to new Virtual disk V1 (disk 1)\n" in r.out, r
    assert media_rows(r.out) == [(1, "Virt", 1, "saved.v1.pd2")], r
    template(os.path.join(cwd, "bad.pd1"), 500, 255, 63, 0)
    r = zarvo.run(["mount", "bad"], cwd=cwd)
    assert r.rc == 207, r
    assert "Invalid GEO '500 255 * 63 = 0 'in template 'bad.pd1'\n" in r.out, r
    r = zarvo.run(["mount", "nothing"], cwd=cwd)
    assert r.rc == 232, r
    assert "Virtual template file *.PDx for 'nothing' not found\n" in r.out, r


LISTED = 0x1388                  # the sector of the template's sector list


def template_with_list(cwd):
    """saved.pd1 of a partitioned disk, and saved.sn1/.bn1 listing one
    sector of data; returns the disk's bytes."""
    path = fx.disk(os.path.join(cwd, "disk.img"), 64 * 2048, [(2048, 16384, 0x83)])
    fx.put(path, LISTED, b"LISTED" * 85)
    r = zarvo.run(["-b", f"mount -r:disk.img # psave 1 saved # mem {LISTED:x} # export saved.sn1 -d"], cwd=cwd)
    assert r.rc == 0 and os.path.getsize(os.path.join(cwd, "saved.bn1")) == 512, r
    return fx.content(path)


# The restore and the import of a template are each asked for; one that the
# operator declines answers 0 too, but the disk is not told initialized or
# imported (it was, whatever the answers). Answers: restore, import.
@pytest.mark.parametrize("answers, restored, imported", [
    ("", False, False),              # end of input
    ("n\n", False, False),
    ("y\nn\n", True, False),
    ("n\ny\n", False, True),
    ("y\ny\n", True, True),
])
def test_memory_disk_from_a_template_tells_what_it_wrote(tmp_path, answers, restored, imported):
    cwd = str(tmp_path)
    disk = template_with_list(cwd)
    r = zarvo.run(["mount saved # image v.img -B"], cwd=cwd, stdin=answers.encode())
    assert r.rc == 0, r
    assert ("partitions initialized using saved.pd1" in r.out) == restored, r
    assert ("imported sectors from list saved.sn1" in r.out) == imported, r
    made = fx.content(os.path.join(cwd, "v.img"))
    assert made[:512] == (disk[:512] if restored else bytes(512)), r
    assert made[LISTED * 512:][:512] == (disk[LISTED * 512:][:512] if imported else bytes(512)), r


FDISK_HELP = """
Active filesystem : FDISK / IBM-BMGR,  specific commands are:

 BMP       [disk  | -d:disknr  ] = Show BMGR primary-names sector for a disk
 CLEANUP   [disk|.|*           ] = Cleanup partition-chain, fix minor errors
 CR        [parameters][options] = Create a new partition, use 'CR' for usage
 DELETE     pid [disk   [clean]] = Delete one or more partitions, clean=zero
 DISK      [disk]           [-r] = Select disk, show MBR; <Enter> = next EBR
 ZRVIBMGR   disk [imagefilename] = Create new IBM BootManager image for 'create'
 FAT2OS     pid [disk [boot-OS]] = Set FAT-BR bootcode to OS2|NT|IBMDOS|MSDOS
 FIXCHS     disk|.|*             = Fix CHS values to match LBA/current geometry
 FIXEXT     disk|.|* [to [from]] = Fix ext-partition types to standard value
 LVM       [pid]       [options] = Update name, letter and BM-menu for partition
 LVMSHOW   [pid |  *]            = Show related LVM-info for 1 or all partitions
 MOUNT  [opt] Fname | size [H S] = Mount a partionable medium (virtual / image)
 NEWMBR    [disk|.|*]   [-clean] = Refresh MBR bootcode, [-clean] = delete all
 NTSIGN    [disk    [signature]] = Set NT-signature in MBR, hex signature value
 PLIST      p|f|e|m|b|w|l [d[r]] = List: part|free|ebr|mbr|boot|walk|lvm [opt]
 PCLEAR     disk [P][Lvm[S]][Br] = Clear info in P-tables, LVM and/or Boot-rec
 PSAVE      disk|.|*  Fn [descr] = Save Partition-table and LVM info in a file
 PRESTORE   disk|.|*  Fn [types] = Write info from file into P-tables and LVM
 PT        [pid|drive|*]         = Display partitioning sectors for partition(s)
 SETACCESS  pid [hide|vis|multi] = Make partition 'pid' accessible or hidden
 SETBOOT           opt[:options] = Bootmanager setup and reboot => 'setboot ?'
 SETLET     pid  letter | - [ns] = Set driveletter for Zarvo; [ns] = no sync (NT)
 SETNAME    pid      [BMGR-name] = Set or reset (non-LVM) BMGR name for partition
 SETTYPE    pid  disk new  [old] = Change partition-type from old to new value
 STARTABLE  pid          [multi] = Make partition 'pid' startable (bootable)
 TYPE        [type | first last] = Show system type description (for 00..ff)
 UNMOUNT    disk | * | -all      = Unmount removable medium (virtual / image)
 VCU        disk | . | * -d[:nr] = Clear existing LVM-info, create new defaults
 VSTATUS                         = Show R/W and usage status of virtual disks
 W2KBM     [disk               ] = Make IBM BootManager Windows-2000 proof
 WALK      [disk | .]       [-r] = Select disk, show the MBR, walk EBR chain
"""


def test_fdisk_help():
    r = zarvo.run(["fdisk", "?"])
    assert r.rc == 0, r
    assert FDISK_HELP in r.out, r


def test_fdisk_word_outside_fdisk_mode_tells_of_the_switch_once():
    cwd = workdir()
    image(cwd, "data.img", 1 << 20)
    r = zarvo.run(commands("im data.img", "mount 1 16 63 -o-", "unmount 1", "mount 2 16 63 -o-"), cwd=cwd)
    flat = " ".join(r.out.split())                 # the dialog wraps its text
    assert flat.count("command switches to FDISK mode") == 1, r
    assert ("The 'mount' command switches to FDISK mode, unselecting the partition, volume or image "
            "with AUX specific commands." in flat), r
    assert "New virtual disk  : V1 created as disknr: 1 with Geo Cyl:   " in r.out, r


@pytest.mark.parametrize("word", ["ntmap", "ntcdr"])
def test_nt_words_on_linux(word):
    r = zarvo.run(["fdisk", word])
    assert r.rc == 0, r
    assert "%s command not available in this Zarvo version\n" % word in r.out, r


def test_autoshow_text():
    r = zarvo.run(commands("fdisk autoshow map -r", "fdisk autoshow", "fdisk autoshow -"))
    assert "\nAutoShow command  : 'map -r'\n" in r.out, r
    assert r.out.count("AutoShow command  : 'map -r'") == 2, r
    assert "\nAutoShow command  : ''\n" in r.out, r


@pytest.mark.skipif(not zarvo.win_available(), reason="Windows engine not built")
def test_windows_engine_mounts_an_image():
    cwd = workdir()
    image(cwd, "disk.img", 100 << 20)
    r = zarvo.run_wine(["-d:0", "-a", "-B-", "-t-"] +
                       commands("mount -r:disk.img -o-", "media", "unmount 1"), cwd)
    out = r.out
    assert r.rc == 0, out
    assert GEO_LINE.format(slot=1, disk=1, cyl=13) in out, out
    assert media_rows(out) == [(1, "Iraw", 1, "disk.img")], out


# The geometry rounds up to whole cylinders; the disk still ends where its
# file ends: sizes shown are the file's and nothing reads past it.
@pytest.mark.parametrize("mib", [64, 100])
def test_raw_image_disk_ends_at_the_end_of_its_file(tmp_path, mib):
    cwd = str(tmp_path)
    image(cwd, "disk.img", mib << 20)
    sectors = (mib << 20) // 512
    r = zarvo.run(["-b", f"mount -r:disk.img # disk 1 # scan"], cwd=cwd)
    assert r.rc == 0, r
    size = "Size : 0x%08X = %7.1f MiB" % (sectors, mib)
    geo = [l for l in r.out.splitlines() if " L-Geo " in l]
    assert geo and all(l.endswith(size) for l in geo), r
    assert "No bad sectors were detected during the scan." in r.out, r
    assert "Bad spot" not in r.out, r
    # the partition listing and the query values agree with the file
    r = zarvo.run(["-b", "mount -r:disk.img -Q # query dm 1"], cwd=cwd)
    assert r.rc == mib, r


def test_partial_last_sector_is_not_part_of_the_store(tmp_path):
    cwd = str(tmp_path)
    image(cwd, "odd.img", (8 << 20) + 100)
    r = zarvo.run(["-b", "im odd.img # scan"], cwd=cwd)
    assert r.rc == 0, r
    assert "Size opened image : 0x00004000 =     8.0 MiB" in r.out, r
    assert "Partial sector    : the last 100 bytes of 'odd.img' are not a whole sector and are not used" in r.out, r
    assert "No bad sectors were detected during the scan." in r.out, r
    r = zarvo.run(["-b", "mount -r:odd.img # disk 1 # scan"], cwd=cwd)
    assert r.rc == 0 and "Partial sector" in r.out and "Bad spot" not in r.out, r


# One cylinder of 255 x 63 sectors is no whole number of larger sectors. With
# a larger sector size set, the store ends at its last whole sector of that
# size: the memory disk's image lost its last 55 whole sectors and still
# answered 0; the others failed with a read error past their end.
CYLINDER = 16065 * 512
STORES = [
    ("image file", "im r.img"),
    ("raw image disk", "mount -r:r.img # disk 1"),
    ("memory disk", "mount 1 # disk 1 # restore r.img -B"),
]


@pytest.mark.parametrize("bps", [1024, 2048, 4096])
@pytest.mark.parametrize("opened", [s[1] for s in STORES], ids=[s[0] for s in STORES])
def test_image_of_a_store_with_a_larger_sector_size_holds_its_whole_sectors(tmp_path, opened, bps):
    cwd = str(tmp_path)
    data = fx.random_image(os.path.join(cwd, "r.img"), CYLINDER // 512, bps)
    r = zarvo.run(["-b", f"{opened} # bps {bps} # image out.img"], cwd=cwd)
    assert r.rc == 0, r
    assert fx.content(os.path.join(cwd, "out.img")) == data[:CYLINDER // bps * bps], r
    assert fx.content(os.path.join(cwd, "r.img")) == data, r


def test_image_past_the_sector_limit_says_it_is_capped(tmp_path):
    cwd = str(tmp_path)
    image(cwd, "huge.img", (1 << 41) + (1 << 20))        # 2 TiB + 1 MiB, sparse
    r = zarvo.run(["mount -r:huge.img"], cwd=cwd)
    assert r.rc == 0, r
    assert ("Size capped       : 'huge.img' holds 4294969344 sectors, only the first "
            "4294967295 (2^32-1) can be used") in r.out, r



READ_ONLY_WRITES = ["write 5 -B", "wipe z 10 20 -B", "import l -d -B", "cr pri 83 4,m -B"]


def read_only_disk(cwd):
    """An image of one partition and free space, with a sector list and its
    data beside it; returns the image's path."""
    path = fx.sfdisk_image(os.path.join(cwd, "disk.img"), 32 << 20, "start=2048, size=8192, type=83\n")
    with open(os.path.join(cwd, "l.lsn"), "w") as f:
        f.write("05\n")
    with open(os.path.join(cwd, "l.bin"), "wb") as f:
        f.write(b"\x55" * 512)
    return path


def refuses_every_write(out, rc):
    assert "Whole RAW Image, disk 1 FDISK  size:0x00010000 =    32.0 MiB  Read-Only!" in \
        fx.section(out, "sto"), out
    assert rc == 219, out


@pytest.mark.parametrize("command", READ_ONLY_WRITES)
def test_a_disk_on_a_file_it_may_only_read_writes_nothing(command):
    """An ordinary user mounts an image file the system lets him only read:
    the disk is read-only, as an image opened with 'im' is, and every
    writing command is refused (219) before anything is tried."""
    if os.geteuid() != 0:
        pytest.skip("changing the user needs the superuser")
    cwd = tempfile.mkdtemp(prefix="zarvo-nobody-", dir=os.environ.get("TMPDIR", "/tmp"))
    try:
        os.chmod(cwd, 0o777)
        path = read_only_disk(cwd)
        os.chmod(path, 0o444)
        before = fx.content(path)
        r = as_nobody(["-d:0"] + zarvo.QUIET + commands("mount -r:disk.img", "disk 1", "sto", command), cwd)
        refuses_every_write(r.stdout.decode("latin-1"), r.returncode)
        assert fx.content(path) == before
    finally:
        shutil.rmtree(cwd, ignore_errors=True)


@pytest.mark.skipif(not zarvo.win_available(), reason="Windows engine not built")
@pytest.mark.parametrize("command", READ_ONLY_WRITES)
def test_the_windows_engine_keeps_a_disk_on_a_file_it_may_only_read_read_only(tmp_path, command):
    """The same with the Windows engine: the file is made immutable, so that
    wine (run by the superuser) can open it for reading only."""
    cwd = str(tmp_path)
    path = read_only_disk(cwd)
    before = fx.content(path)
    if subprocess.run(["chattr", "+i", path], stderr=subprocess.DEVNULL).returncode != 0:
        pytest.skip("the file system cannot make a file immutable here")
    try:
        r = zarvo.run_wine(["-d:0"] + zarvo.QUIET + commands("mount -r:disk.img", "disk 1", "sto", command), cwd)
        refuses_every_write(r.out, r.rc)
    finally:
        subprocess.run(["chattr", "-i", path])
    assert fx.content(path) == before
