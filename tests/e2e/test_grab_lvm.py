"""The partition grab of a disk that carries OS/2 LVM information: the
image's information sectors (DLAT) and the volume's signature sector carry
the source's names, letters and serials for the grabbed partitions. The
sectors are read back by a parser of their own here (layout and checksum,
with zlib's CRC-32 as the oracle) and by the engine's lists and sector
display; a source without LVM information gets none in its image."""
import os
import re
import struct
import zlib

import pytest

import zarvo
from fixtures import put, script, sep_fields, sfdisk_dump, sfdisk_image, sh
from grabcheck import CYL, FINISH, MiB, PREPARE, engine_creates, read
from test_lvm import dlat, dlat_entry, signature, with_crc

pytestmark = pytest.mark.skipif(not engine_creates(), reason="the engine cannot create partitions yet")

DISK_SERIAL, BOOT_SERIAL = 0x5A5A0001, 0x5A5A0002
HOSTILE = "X#say PWNED"              # a volume name that would be a command
AREA = 16                            # the volume's LVM signature area, sectors

# id: (start, size, type); the volume ends short of a cylinder, so its copy
# is larger; 3 is a logical partition a track into the extended one
P1 = (63, 3 * CYL - 63 - 1000, 0x35)
P2 = (3 * CYL, 2 * CYL, 0x06)
EXT = (5 * CYL, 2 * CYL)
P3 = (5 * CYL + 63, 2 * CYL - 63, 0x06)
# id: volume, partition name, letter, on menu, volume serial, partition serial
NAMES = {
    1: ("SYSTEM", "Boot part", b"C", 1, 0x0A0A0A0A, 0x01010101),
    2: ("TWENTY-CHARS-VOLUME!", "Second", b"E", 0, 0x0B0B0B0B, 0x02020202),
    3: (HOSTILE, "Logical part", b"D", 0, 0x0C0C0C0C, 0x03030303),
}


def entry(pid, part):
    vol, name, letter, menu, vs, ps = NAMES[pid]
    return dlat_entry(part[0], part[1], vol, name, letter, vs, ps, on_menu=menu)


def lvm_source(folder, with_lvm=True):
    """A 64 MiB disk: an LVM volume (type 0x35, random contents, a
    signature area at its end), a FAT16 primary and a logical FAT16."""
    path = os.path.join(folder, "src.img")
    sfdisk_image(path, 64 * MiB, "start=%d, size=%d, type=35, bootable\nstart=%d, size=%d, type=6\n"
                                 "start=%d, size=%d, type=5\nstart=%d, size=%d, type=6\n" % (P1[:2] + P2[:2] + EXT + P3[:2]))
    put(path, P1[0], os.urandom(P1[1] * 512))
    for (start, size, _), hidden in ((P2, P2[0]), (P3, 63)):
        sh("mkfs.fat", "-F", 16, "-h", hidden, "-g", "255/63", "--offset", start, path, size // 2)
    if with_lvm:
        put(path, 62, dlat([entry(1, P1), entry(2, P2)], "Source disk", DISK_SERIAL, BOOT_SERIAL))
        put(path, EXT[0] + 62, dlat([entry(3, P3)], "Source disk", DISK_SERIAL, BOOT_SERIAL))
        vol, name, letter, _, vs, ps = NAMES[1]
        sig = bytearray(signature(P1[0], P1[1], vol, name, letter, ps, vs, "Source disk", BOOT_SERIAL))
        struct.pack_into("<II", sig, 0x1C, AREA, P1[1] - AREA)       # reserved area, reported size
        put(path, P1[0] + P1[1] - 1, with_crc(bytes(sig)))
    script(folder, ["mount -r:'src.img'"], "profile.zrv")
    return path


# ---------------------------------------------------------------------------
# A reader of the LVM sectors of its own

def crc_right(sector):
    """The stored checksum against zlib's: the LVM checksum is the CRC-32
    register before its final complement, over the sector with the field 0."""
    blanked = sector[:8] + bytes(4) + sector[12:]
    return struct.unpack_from("<I", sector, 8)[0] == zlib.crc32(blanked) ^ 0xFFFFFFFF


def text(field):
    return field.rstrip(b"\0").decode("latin-1")


def parse_dlat(sector):
    assert sector[:8] == b"\x02RMBPMFD" and sector[510:512] != b"\x55\xAA", sector[:16]
    assert crc_right(sector)
    disk_serial, boot_serial, _, cyls, heads, spt = struct.unpack_from("<6I", sector, 0x0C)
    entries = {}
    for i in range(4):
        e = sector[0x3C + 60 * i:0x3C + 60 * (i + 1)]
        vs, ps, size, start, menu, _, letter = struct.unpack_from("<IIIIBBc", e)
        if size:
            entries[start] = dict(size=size, vol=text(e[0x14:0x28]), part=text(e[0x28:0x3C]),
                                  letter=letter, menu=menu, vol_serial=vs, part_serial=ps)
    return dict(disk=text(sector[0x24:0x38]), disk_serial=disk_serial, boot_serial=boot_serial,
                geometry=(heads, spt), cylinders=cyls, entries=entries)


def image_layout(path):
    """Primaries, the extended partition and the logical ones of the image."""
    parts = sfdisk_dump(path)
    ext = [p for p in parts.values() if p["type"] in (0x05, 0x0F)]
    return parts, (ext[0] if ext else None)


def gui_grab(folder, *extra):
    r = zarvo.run(["-d:0", "-q", "-G", "qvgrab", "out.hdd", "-g:'1 3 '"] + list(extra), cwd=folder, std=False)
    assert r.rc == 0, r
    lines = r.out.splitlines()
    assert lines[0] == PREPARE and lines[-1] == FINISH, r
    assert all(l in (PREPARE, FINISH) or re.match(r"^\d+\.\d%\s* partition \d of 2$", l) for l in lines), r
    return os.path.join(folder, "out.hdd")


@pytest.mark.parametrize("dummies", [True, False])
def test_grab_carries_lvm_names_letters_and_serials(tmp_path, dummies):
    folder = str(tmp_path)
    src = lvm_source(folder)
    out = gui_grab(folder, *([] if dummies else ["-D-"]))
    parts, ext = image_layout(out)
    vol1, p3 = parts[1], parts[5]
    assert vol1["start"] == 63 and vol1["type"] == 0x35 and vol1["size"] > P1[1]

    # The MBR track: the volume and (with dummies) the dummy for id 2.
    mbr = parse_dlat(read(out, 62, 1))
    assert (mbr["disk"], mbr["disk_serial"], mbr["boot_serial"]) == ("out.hdd", DISK_SERIAL, BOOT_SERIAL)
    assert mbr["geometry"] == (255, 63)
    e = mbr["entries"][63]
    assert (e["size"], e["vol"], e["part"], e["letter"], e["menu"]) == (vol1["size"], "SYSTEM", "Boot part", b"C", 1)
    assert (e["vol_serial"], e["part_serial"]) == NAMES[1][4:]
    if dummies:
        dummy = parts[2]
        assert dummy["size"] <= CYL
        d = mbr["entries"][dummy["start"]]
        # The dummy keeps the serials and the names (cut to 19 characters,
        # as every name the LVM operation sets), without a letter.
        assert (d["size"], d["vol"], d["part"], d["letter"], d["menu"]) == \
            (dummy["size"], "Dummy:TWENTY-CHARS-", "Second", b"\0", 0)
        assert (d["vol_serial"], d["part_serial"]) == NAMES[2][4:]
    assert len(mbr["entries"]) == (2 if dummies else 1)

    # The logical partition's EBR track, the first track of the extended one.
    ebr = parse_dlat(read(out, ext["start"] + 62, 1))
    assert p3["start"] == ext["start"] + 63
    assert (ebr["disk"], ebr["disk_serial"]) == ("out.hdd", DISK_SERIAL)
    assert ebr["entries"] == {p3["start"]: dict(size=p3["size"], vol=HOSTILE, part="Logical part", letter=b"D",
                                                menu=0, vol_serial=NAMES[3][4], part_serial=NAMES[3][5])}

    # The volume: its contents, then zeros, then the signature area at the
    # end of the larger copy, the signature made to fit it.
    first, last = vol1["start"], vol1["start"] + vol1["size"] - 1
    body = P1[1] - AREA
    assert read(out, first, body) == read(src, P1[0], body)
    assert read(out, first + body, vol1["size"] - P1[1]) == bytes((vol1["size"] - P1[1]) * 512)
    assert read(out, last - AREA + 1, AREA - 1) == read(src, P1[0] + body, AREA - 1)
    sig = read(out, last, 1)
    assert sig[:8] == b"2SCJKDRB" and crc_right(sig)
    assert struct.unpack_from("<IIIII", sig, 0x0C) == (NAMES[1][5], first, last, vol1["size"], AREA)
    assert (text(sig[0x34:0x48]), text(sig[0x48:0x5C]), sig[0x14C:0x14D]) == ("Boot part", "SYSTEM", b"C")
    assert struct.unpack_from("<I", sig, 0x28)[0] == NAMES[1][4]

    # The engine's own reading of the image: names and letters in the list,
    # a right checksum in the sector display.
    script(folder, ["mount -r:'out.hdd'"], "profile.zrv")
    r = zarvo.run(["part", "-s", "-w-"], cwd=folder)
    rows = [sep_fields(l) for l in r.out.splitlines() if l[:2].isdigit() and l.count(",") == 23]
    by_volume = {}
    for f in rows:
        by_volume.setdefault(f["lvmvol"], []).append((f["lvmpart"], f["drive"]))
    assert by_volume["SYSTEM"] == [("Boot part", "-c")], r.out
    assert by_volume[HOSTILE] == [("Logical part", "-d")], r.out
    assert by_volume.get("Dummy:TWENTY-CHARS-") == ([("Second", "")] if dummies else None), r.out
    r = zarvo.run(["0x3e"], cwd=folder)
    assert "checked, OK" in r.out and "Name : SYSTEM" in r.out and "Name : out.hdd" in r.out, r.out


def test_grab_shows_the_lvm_step_and_runs_no_name(tmp_path):
    """The verbose grab tells of the signature area; a name read from the
    disk or the image's name is never run as a command (the oracle: as a
    command it prints)."""
    folder = str(tmp_path)
    lvm_source(folder)
    r = zarvo.run(["qvgrab", "out.hdd", "-g:'3 '", "-D-"], cwd=folder)
    assert r.rc == 0, r
    assert not any(l.strip() == "PWNED" for l in r.out.splitlines()), r.out
    assert "Clone to virtual" not in r.out                 # no volume among the grabbed
    # The image name, quoted by the caller, is the disk name: blanks, a
    # quote and the separator stay text.
    image = "it's #say PWNED.hdd"
    r = zarvo.run(["qvgrab", '"%s"' % image, "-g:'1 '"], cwd=folder)
    assert r.rc == 0, r
    assert "Clone to virtual  : 1, LVM-sig area" in r.out, r.out
    assert not any(l.strip() == "PWNED" for l in r.out.splitlines()), r.out
    assert parse_dlat(read(os.path.join(folder, image), 62, 1))["disk"] == image[:19]
    said = zarvo.run(["say PWNED"], cwd=folder)
    assert any(l.strip() == "PWNED" for l in said.out.splitlines()), said.out


def test_grab_without_lvm_writes_none(tmp_path):
    folder = str(tmp_path)
    lvm_source(folder, with_lvm=False)
    out = gui_grab(folder)
    data = open(out, "rb").read()
    assert b"\x02RMBPMFD" not in data and b"2SCJKDRB" not in data
    parts, ext = image_layout(out)
    assert read(out, 62, 1) == bytes(512) and read(out, ext["start"] + 62, 1) == bytes(512)
