"""Object and store commands: im, sto, close, base, geo, part."""
import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import zarvo

MiB = 2048


@pytest.fixture
def images(tmp_path):
    """a.img: FAT16 with "AAAA" in sector 9; b.img: zeros with "BBBB" there."""
    d = str(tmp_path)
    fx.fat(os.path.join(d, "a.img"), 0, 20 * MiB, 16)
    fx.put(os.path.join(d, "a.img"), 9, b"AAAA")
    fx.blank(os.path.join(d, "b.img"), 1 * MiB)
    fx.put(os.path.join(d, "b.img"), 9, b"BBBB")
    return d


def test_im_opens_an_image_and_takes_the_default_extension(images):
    r = zarvo.script(images, ["im a", "9", "sto"])
    opened = fx.section(r.out, "im a")
    assert "Size opened image : 0x0000A000 =    20.0 MiB" in opened, opened
    assert "41 41 41 41" in fx.section(r.out, "9")
    assert "File : 'a.img'" in fx.section(r.out, "sto"), r.out


def test_im_missing_file(images):
    r = zarvo.script(images, ["im nothere.img"])
    shown = fx.section(r.out, "im nothere.img")
    assert "Image file 'nothere.img' not found" in shown, shown
    assert "message   2 : File not found" in shown, shown


# every way a name is opened as a disk or image
FOLDER_OPENS = [
    "im dir.img",
    "im b.img # clone -i:dir.img",
    "im b.img # comp -i:dir.img",
    "qvexpand dir.img 64",
]


@pytest.mark.parametrize("command", FOLDER_OPENS)
def test_a_folder_is_no_image(images, command):
    # a folder opens for reading and would pass for a disk of its own size
    os.mkdir(os.path.join(images, "dir.img"))
    b = fx.content(os.path.join(images, "b.img"))
    r = zarvo.run(["-b", command], cwd=images)
    assert r.rc == 15, r
    assert "Image file 'dir.img' not found" in r.out, r.out
    assert "Size opened image" not in r.out.split("dir.img")[-1], r.out
    assert "identical" not in r.out, r.out
    assert fx.content(os.path.join(images, "b.img")) == b


def test_im_lists_image_files(images):
    os.mkdir(os.path.join(images, "sub dir"))
    fx.blank(os.path.join(images, "sub dir", "c.img"), 1)
    fx.blank(os.path.join(images, "sub dir", "d.txt"), 1)
    r = zarvo.script(images, ["im", "im 'sub dir/'", "im -e:txt 'sub dir/'"])
    here = fx.section(r.out, "im")
    assert "Available image files in current directory are:" in here
    assert "a.img" in here and "b.img" in here and "c.img" not in here, here
    sub = fx.section(r.out, "im 'sub dir/'")
    assert "Available image files in sub dir/ are:" in sub and "c.img" in sub and "d.txt" not in sub, sub
    assert "d.txt" in fx.section(r.out, "im -e:txt 'sub dir/'")


# the word after im, and the image the wipe that follows must reach: a word
# im takes for no name never leaves the image before it for the wipe
IM_WORDS = [
    ("./b.img", "b.img", 0),
    ("../here/b.img", "b.img", 0),
    (".//b", "b.img", 0),
    ("~/b.img", None, 206),            # no name: listed, and no image stays open
    ("*.img", None, 206),
]


@pytest.mark.parametrize("word,wiped,rc", IM_WORDS)
def test_the_command_after_im_works_on_what_im_opened(tmp_path, word, wiped, rc):
    d = os.path.join(str(tmp_path), "here")
    os.mkdir(d)
    for name in ("a.img", "b.img"):
        fx.blank(os.path.join(d, name), 64)
        fx.put(os.path.join(d, name), 9, b"KEEP")
    r = zarvo.run(["-b", f"im a.img # im {word}"], cwd=d)
    assert r.rc == rc, r
    if rc:
        assert "Available image files in current directory are:" in r.out, r.out
        assert "is not taken as an image file name, no image opened" in r.out, r.out
    r = zarvo.run(["-b", f"im a.img # im {word} # wipe"], cwd=d)
    for name in ("a.img", "b.img"):
        kept = fx.content(os.path.join(d, name))[9 * 512:9 * 512 + 4] == b"KEEP"
        assert kept == (name != wiped), (name, r.out)


def test_im_of_a_dot_folder_lists_it_and_keeps_the_image(images):
    r = zarvo.script(images, ["im a", "im .", "9"])
    assert "Available image files in ./ are:" in fx.section(r.out, "im ."), r.out
    assert "41 41 41 41" in fx.section(r.out, "9"), r.out


@pytest.mark.parametrize("command", [
    "im '$(touch pwned)/'",
    "im '`touch pwned`/'",
    "im \"x'; touch pwned; echo '/\"",
    "im -e:'img; touch pwned' sub/",
])
def test_im_listing_passes_names_as_one_argument(images, command):
    r = zarvo.script(images, [command])
    assert "Available image files in" in r.out, r.out
    assert not os.path.exists(os.path.join(images, "pwned")), r.out


def test_sto_switches_between_stores(images):
    # "sto 0" only shows the reserved store; a word with "d" goes back to it
    r = zarvo.script(images, ["im a.img", "sto 1", "im b.img", "9", "sto 0", "sto d", "9", "sto 2", "9"])
    assert "42 42 42 42" in fx.section(r.out, "9", 0)
    assert "Switch to store" not in fx.section(r.out, "sto 0")
    back = fx.section(r.out, "sto d")
    assert "Switch to store 0 : re-initialize mode (FS) ..." in back, back
    assert "Image, Raw sectors from file" in back, back
    assert "41 41 41 41" in fx.section(r.out, "9", 1)
    # an unused store holds nothing to read
    assert "Switch to store" not in fx.section(r.out, "sto 2")
    assert "message 244" in fx.section(r.out, "9", 2), r.out


def test_sto_lists_and_refuses_bad_numbers(images):
    r = zarvo.script(images, ["sto", "sto 0", "sto 7"])
    listing = fx.section(r.out, "sto")
    assert "To select a store : 'sto store-number'" in listing
    assert listing.count("Unused, not assigned yet.") == 3, listing
    assert "Store 0 is reserved for Zarvo internal use ..." in fx.section(r.out, "sto 0")
    assert "message 231" in fx.section(r.out, "sto 7")


def test_close_resets_the_object(images):
    r = zarvo.script(images, ["im a.img", "close", "?", "9"])
    assert "status values reset to 0 0 -- --none--" in fx.section(r.out, "close")
    # no mode and nothing opened any more
    assert "Active filesystem" not in fx.section(r.out, "?")
    assert "message 244" in fx.section(r.out, "9")


def test_base_moves_lsn_zero(images):
    r = zarvo.script(images, ["im b.img", "base 8", "1", "base -s:1", "base -?"])
    based = fx.section(r.out, "base 8")
    assert "Set base to specified HEX / symbolic value" in based, based
    assert "Base : 0x00000008 - 0x000007FF" in based, based
    one = fx.section(r.out, "1")
    assert "LSN : 0x00000001" in one and "42 42 42 42" in one, one
    bad = fx.section(r.out, "base -s:1")
    assert "* '-s' size only valid with '-a' absolute position" in bad and "message 231" in bad, bad
    assert "Base : 0x00000008" in bad, "the base is left as it was"
    assert "Usage: BASE" in fx.section(r.out, "base -?")


def test_geo_forces_the_geometry(images):
    r = zarvo.script(images, ["im a.img", "geo 0 16 32", "geo -?"])
    shown = fx.section(r.out, "geo 0 16 32")
    assert "forcing : heads     from   255 to    16" in shown, shown
    assert "forcing : sectors   from    63 to    32" in shown, shown
    assert "H: 16 S:32" in shown, shown
    assert "-Sync    : Synchronize size and system-geometry (S-Geo) too" in fx.section(r.out, "geo -?")


def test_part_refuses_bad_specifications(tmp_path):
    d = str(tmp_path)
    fx.disk(os.path.join(d, "disk1.img"), 20 * MiB, [(2048, 4 * MiB, 0x83)])
    r = zarvo.script(d, ["mount -r:'disk1.img'", "part 7", "part 1 -v", "part q:", "part 1,r", "?"])
    assert "Invalid partition specification: '7'" in fx.section(r.out, "part 7")
    assert "if a partition is specified!" in fx.section(r.out, "part 1 -v")
    assert "Partition for drive 'q': not found" in fx.section(r.out, "part q:")
    assert "ZRV partition  Id : 01" in fx.section(r.out, "part 1,r")
    assert "AUXILIARY" in fx.section(r.out, "?")


def test_vol_lists_and_reports_a_missing_device(tmp_path):
    r = zarvo.script(str(tmp_path), ["vol", "vol zarvo-no-such-device"])
    assert "Mounted filesystems/devices in /proc/mounts:" in fx.section(r.out, "vol")
    missing = fx.section(r.out, "vol zarvo-no-such-device")
    assert "Attempt to open   : /dev/zarvo-no-such-device" in missing, missing
    assert "Error opening device or volume '/dev/zarvo-no-such-device'" in missing, missing


def test_partition_starting_with_an_mbr_copy_is_no_boot_record(tmp_path):
    d = str(tmp_path)
    path = fx.disk(os.path.join(d, "disk1.img"), 20 * MiB, [(2048, 4 * MiB, 0x83)])
    with open(path, "rb") as f:
        mbr = f.read(512)
    fx.put(path, 2048, mbr)
    r = zarvo.script(d, ["mount -r:'disk1.img'", "part 1", "?"])
    selected = fx.section(r.out, "part 1")
    assert "First sector (0) is not a valid filesystem BOOT-record!" in selected, selected
    assert "Enabling FS /mode : FDISK" not in selected, selected
    assert "AUXILIARY" in fx.section(r.out, "?")


def test_a_read_only_run_says_a_store_cannot_be_made_writable(images):
    before = open(os.path.join(images, "b.img"), "rb").read()
    r = zarvo.script(images, ["mount -r:b.img", "disk 1 -R-", "psn 9", "write 9 -B"], args=["-R"])
    assert "Opened read-only, it cannot be made writable" in fx.section(r.out, "disk 1 -R-"), r.out
    assert "message 219 : Writing is not allowed" in fx.section(r.out, "write 9 -B"), r.out
    assert open(os.path.join(images, "b.img"), "rb").read() == before


@pytest.mark.parametrize("select", ["part 1", "base -p:1"])
def test_a_partition_claiming_more_than_the_disk_ends_with_the_disk(tmp_path, select):
    # every bound taken from the store's size must follow the disk, not the
    # table entry's claim
    d = str(tmp_path)
    path = fx.blank(os.path.join(d, "disk1.img"), 8 * MiB)
    mbr = bytearray(512)
    mbr[446:462] = bytes([0, 0, 0, 0, 0x83, 0, 0, 0]) + (2048).to_bytes(4, "little") + \
        (1000000).to_bytes(4, "little")
    mbr[510:512] = b"\x55\xaa"
    fx.put(path, 0, bytes(mbr))
    r = zarvo.script(d, ["mount -r:'disk1.img'", select, "base"])
    assert "Partition extends beyond end of disk" in r.out, r.out
    base = fx.section(r.out, "base")
    assert "Base : 0x00000800 - 0x00003FFF     Size : 0x00003800" in base, base
