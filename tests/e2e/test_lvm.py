"""OS/2 LVM information: sectors crafted here byte by byte (with a checksum
written apart from the engine's), read back through the partition lists and
the sector display, edited with "lvm" and rebuilt with "vcu"."""
import os
import struct
import sys
import zlib

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import zarvo
from fixtures import script, SECTOR, put, sep_fields, sfdisk_dump, sfdisk_image, sh, table, write_sectors

SPT, HEADS = 63, 255
DLAT_SIG = b"\x02RMBPMFD"
SIG_SIG = b"2SCJKDRB"


# ---------------------------------------------------------------------------
# The generator: its own checksum and its own packing of every field

def _table():
    t = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        t.append(c)
    return t


_CRC = _table()


def lvm_crc(data):
    """The LVM checksum: the reflected CRC-32 register from all ones, not
    complemented at the end."""
    c = 0xFFFFFFFF
    for b in data:
        c = (c >> 8) ^ _CRC[(c ^ b) & 0xFF]
    return c


def with_crc(sector, at=8):
    s = bytearray(sector)
    s[at:at + 4] = b"\0\0\0\0"
    struct.pack_into("<I", s, at, lvm_crc(bytes(s)))
    return bytes(s)


def name20(text):
    b = text.encode("latin-1")
    assert len(b) <= 20
    return b.ljust(20, b"\0")


def dlat_entry(start, size, vol="", part="", letter=b"\0", vol_serial=0, part_serial=0,
               on_menu=0, installable=0):
    return (struct.pack("<IIIIBBcB", vol_serial, part_serial, size, start, on_menu, installable,
                        letter, 0) + name20(vol) + name20(part))


def dlat(entries, disk_name="", disk_serial=0x11223344, boot_serial=0x11223344, cyls=0,
         heads=HEADS, spt=SPT):
    s = bytearray(SECTOR)
    s[0:8] = DLAT_SIG
    struct.pack_into("<IIIIIII", s, 0x0C, disk_serial, boot_serial, 0, cyls, heads, spt, 0)
    s[0x24:0x38] = name20(disk_name)
    for i, e in enumerate(entries):
        s[0x3C + 60 * i:0x3C + 60 * (i + 1)] = e
    return with_crc(s)


def signature(first, size, vol, part, letter, part_serial, vol_serial, disk_name="",
              boot_serial=0x11223344, features=()):
    s = bytearray(SECTOR)
    s[0:8] = SIG_SIG
    struct.pack_into("<IIIIIIIIIHH", s, 0x0C, part_serial, first, first + size - 1, size, 0,
                     size - 1, boot_serial, vol_serial, 0, 2, 0)
    s[0x34:0x48] = name20(part)
    s[0x48:0x5C] = name20(vol)
    for i, (fid, prim, sec, fsize) in enumerate(features):
        struct.pack_into("<IIIIHHB", s, 0x5C + 24 * i, fid, prim, sec, fsize, 1, 0, 1)
    s[0x14C] = letter[0] if letter else 0
    s[0x19F:0x1B3] = name20(disk_name)
    return with_crc(s)


def test_checksum_reference_agrees_with_zlib_and_known_value():
    # The generator's checksum is the uncomplemented CRC-32 register.
    assert lvm_crc(b"abc") == 0xCADBBE3D
    for data in (b"", b"abc", bytes(range(256)) * 2):
        assert lvm_crc(data) == zlib.crc32(data) ^ 0xFFFFFFFF


# ---------------------------------------------------------------------------
# Fixture: a primary LVM volume and a logical partition, both with LVM info

P1_START, P1_SIZE = 63, 16002          # type 0x35, a volume with a signature sector
EXT_START = 16065
L1_START, L1_SIZE = 16128, 16002       # a logical FAT partition


def lvm_disk(cwd, p1_vol="SYSTEM", p1_part="Boot part", l1_vol="DATA", l1_part="Data part"):
    img = os.path.join(cwd, "lvm.img")
    sfdisk_image(img, 64 * 1048576,
                 "start=%d, size=%d, type=35\n" % (P1_START, P1_SIZE) +
                 "start=%d, size=32130, type=5\n" % EXT_START +
                 "start=%d, size=%d, type=7\n" % (L1_START, L1_SIZE))
    mbr_dlat = dlat([dlat_entry(P1_START, P1_SIZE, p1_vol, p1_part, b"C", 0x0A0A0A0A, 0x01010101, on_menu=1)],
                    disk_name="Generated disk")
    ebr_dlat = dlat([dlat_entry(L1_START, L1_SIZE, l1_vol, l1_part, b"D", 0x0B0B0B0B, 0x02020202)],
                    disk_name="Generated disk")
    sig = signature(P1_START, P1_SIZE, p1_vol, p1_part, b"C", 0x01010101, 0x0A0A0A0A,
                    disk_name="Generated disk")
    put(img, SPT - 1, mbr_dlat)
    put(img, EXT_START + SPT - 1, ebr_dlat)
    put(img, P1_START + P1_SIZE - 1, sig)
    # the name as the working folder sees it: a copy of the folder works on
    # its own image
    script(cwd, ["mount -r:'lvm.img'"], "profile.zrv")
    return img


def read_sector(img, psn):
    with open(img, "rb") as f:
        f.seek(psn * SECTOR)
        return f.read(SECTOR)


def sep_rows(out):
    rows = {}
    for line in out.splitlines():
        if line[:2].isdigit() and line.count(",") == 23:
            f = sep_fields(line)
            rows[int(f["id"])] = f
    return rows


def test_lists_show_lvm_names_and_letters(tmp_path):
    lvm_disk(str(tmp_path))
    r = zarvo.run(["part", "-s", "-w-"], cwd=str(tmp_path))
    assert r.rc == 0, r
    rows = sep_rows(r.out)
    assert rows[1]["lvmpart"] == "Boot part" and rows[1]["lvmvol"] == "SYSTEM", r.out
    assert rows[2]["lvmpart"] == "Data part" and rows[2]["lvmvol"] == "DATA", r.out
    # Without letters of their own the partitions show the ones LVM holds.
    assert rows[1]["drive"] == "-c" and rows[2]["drive"] == "-d", r.out
    r = zarvo.run(["part", "-v"], cwd=str(tmp_path))
    assert "Bootable by OS/2 BMGR as: SYSTEM" in r.out, r.out
    assert "LVM Ph disk name : Generated disk" in r.out
    assert "LVM partition    : Data part" in r.out and "Volume name : DATA" in r.out


def test_sector_display_checks_the_checksum(tmp_path):
    img = lvm_disk(str(tmp_path))
    info_psn = EXT_START + SPT - 1
    good = zarvo.run(["0x%x" % info_psn], cwd=str(tmp_path))
    assert "LVM DLAT info sec" in good.out, good.out
    assert "LVM sectorCRC : 0x%08X   checked, OK" % struct.unpack_from("<I", read_sector(img, info_psn), 8) \
        in good.out, good.out
    assert "VolumeSerial# : 0x0B0B0B0B = 185273099  Name : DATA" in good.out
    assert "Part. Serial# : 0x02020202 = 33686018   Name : Data part            PID: 02" in good.out

    # One flipped byte in the partition name: the stored checksum is wrong,
    # and the display names the one this sector should carry.
    bad = bytearray(read_sector(img, info_psn))
    bad[0x3C + 0x28] ^= 0x20
    put(img, info_psn, bytes(bad))
    stored = struct.unpack_from("<I", bad, 8)[0]
    right = struct.unpack_from("<I", with_crc(bad), 8)[0]
    assert right != stored
    r = zarvo.run(["0x%x" % info_psn], cwd=str(tmp_path))
    assert "LVM sectorCRC : 0x%08X   BAD! : 0x%08X is the correct CRC value" % (stored, right) in r.out, r.out
    assert "Name : data part" in r.out

    sig_psn = P1_START + P1_SIZE - 1
    r = zarvo.run(["0x%x" % sig_psn], cwd=str(tmp_path))
    assert "LVM BBR signature" in r.out and "checked, OK" in r.out, r.out
    assert "LVM VolumeSerial# : 0x0A0A0A0A = 168430090  Name : SYSTEM" in r.out
    assert "    Volume letter : C:" in r.out


def drive_link_sector(links):
    s = bytearray(SECTOR)
    s[0:4] = b"WANC"
    struct.pack_into("<II", s, 8, 7, len(links))
    for i, (disk, part) in enumerate(links):
        struct.pack_into("<II", s, 0x10 + 8 * i, disk, part)
    struct.pack_into("<IIII", s, 0x1F0, 0x5150, 1, 1, 3)
    return with_crc(s, 4)


def test_matching_warnings_and_drive_links(tmp_path):
    """A drive-linked member, an obsolete entry, a 20-character volume name
    and a second information sector with another disk name."""
    cwd = str(tmp_path)
    img = lvm_disk(cwd)
    link_psn = P1_START + P1_SIZE - 20
    put(img, link_psn, drive_link_sector([(0x11223344, 0xAAAA), (0x11223344, 0xBBBB),
                                          (0x11223344, 0x01010101)]))
    put(img, P1_START + P1_SIZE - 1,
        signature(P1_START, P1_SIZE, "SPANNED", "Third", b"E", 0x01010101, 0x0A0A0A0A,
                  features=[(100, link_psn, link_psn + 1, 2)]))
    put(img, SPT - 1, dlat([dlat_entry(P1_START, P1_SIZE, "SPANNED", "Third", b"E", 0x0A0A0A0A, 0x01010101),
                            dlat_entry(40000, 100, "GONE", "Gone", b"G", 5, 6)],
                           disk_name="Generated disk"))
    put(img, EXT_START + SPT - 1,
        dlat([dlat_entry(L1_START, L1_SIZE, "V" * 20, "Data part", b"D", 0x0B0B0B0B, 0x02020202)],
             disk_name="Other name"))
    r = zarvo.run(["part", "-s", "-w-"], cwd=cwd)
    assert r.rc == 0, r
    assert "WARNING disk nr 1 : Obsolete entry 1 in LVM DLAT at 0000003E (remove: 'lvm -c')" in r.out, r.out
    rows = sep_rows(r.out)
    assert rows[1]["drive"] == "e3", r.out
    assert rows[2]["lvmvol"] == "V" * 20
    r = zarvo.run(["part", "-p"], cwd=cwd)
    assert "Volume-name used with LVM is too long" in r.out, r.out
    assert "LVM disk-name used differs from first partition" in r.out
    assert "LVM-part 3 of 3" in zarvo.run(["part", "-v"], cwd=cwd).out


# ---------------------------------------------------------------------------
# Editing: what "lvm" writes is read back by a second run and by the
# generator's own reader, with a valid checksum.

def dlat_entries(sector):
    """The entries in use of an information sector, as the generator reads them."""
    out = []
    for i in range(4):
        e = sector[0x3C + 60 * i:0x3C + 60 * (i + 1)]
        vol_serial, part_serial, size, start, on_menu, inst, letter = struct.unpack_from("<IIIIBBc", e)
        if size:
            out.append(dict(start=start, size=size, vol_serial=vol_serial, part_serial=part_serial,
                            on_menu=on_menu, installable=inst, letter=letter,
                            vol=e[0x14:0x28].rstrip(b"\0"), part=e[0x28:0x3C].rstrip(b"\0")))
    return out


def crc_ok(sector, at=8):
    return struct.unpack_from("<I", sector, at)[0] == struct.unpack_from("<I", with_crc(sector, at), at)[0]


def test_lvm_edits_names_and_letters_and_they_read_back(tmp_path):
    cwd = str(tmp_path)
    img = lvm_disk(cwd)
    r = zarvo.run(["lvm 2 -v:NEWVOL -p:'New part' -l:F -i -B"], cwd=cwd)
    assert r.rc == 0, r
    assert "LVM info (DLAT) for partition 02 successfully updated" in r.out, r.out
    info = read_sector(img, EXT_START + SPT - 1)
    assert crc_ok(info)
    [e] = dlat_entries(info)
    assert (e["vol"], e["part"], e["letter"], e["installable"]) == (b"NEWVOL", b"New part", b"F", 1)
    # A volume name gives the volume serial: the checksum of its 20 bytes.
    assert e["vol_serial"] == lvm_crc(name20("NEWVOL"))
    assert (e["start"], e["size"], e["part_serial"]) == (L1_START, L1_SIZE, 0x02020202)
    rows = sep_rows(zarvo.run(["part", "-s", "-w-"], cwd=cwd).out)
    assert (rows[2]["lvmvol"], rows[2]["lvmpart"], rows[2]["drive"]) == ("NEWVOL", "New part", "-f")

    # The volume's information and signature sector change together.
    r = zarvo.run(["lvm 1 -v:BOOTVOL -l:- -B"], cwd=cwd)
    assert r.rc == 0, r
    info, sig = read_sector(img, SPT - 1), read_sector(img, P1_START + P1_SIZE - 1)
    assert crc_ok(info) and crc_ok(sig)
    [e] = dlat_entries(info)
    assert (e["vol"], e["letter"]) == (b"BOOTVOL", b"\0")
    assert sig[0x48:0x5C].rstrip(b"\0") == b"BOOTVOL" and sig[0x14C] == 0
    assert struct.unpack_from("<I", sig, 0x28)[0] == lvm_crc(name20("BOOTVOL"))
    rows = sep_rows(zarvo.run(["part", "-s", "-w-"], cwd=cwd).out)
    assert rows[1]["lvmvol"] == "BOOTVOL" and rows[1]["drive"] == "", rows

    # Deleting the volume marks its signature sector as a deleted volume.
    r = zarvo.run(["lvm 1 -v- -B"], cwd=cwd)
    sig = read_sector(img, P1_START + P1_SIZE - 1)
    assert sig[0:8] == b"BBRemove" and crc_ok(sig) and struct.unpack_from("<I", sig, 0x28)[0] == 0, r.out


def test_lvm_creates_information_only_where_the_track_is_free(tmp_path):
    cwd = str(tmp_path)
    img = os.path.join(cwd, "plain.img")
    sfdisk_image(img, 64 * 1048576, "start=63, size=16002, type=6\nstart=16065, size=32130, type=5\n"
                                    "start=16128, size=16002, type=7\n")
    script(cwd, ["mount -r:'%s'" % img], "profile.zrv")
    r = zarvo.run(["lvm 2 -V -l:E -B"], cwd=cwd)
    assert r.rc == 0, r
    assert "LVM information created from scratch" in r.out
    info = read_sector(img, EXT_START + SPT - 1)
    assert info[0:8] == DLAT_SIG and crc_ok(info)
    [e] = dlat_entries(info)
    assert e["vol"] == b"V02 - Inst-FSys" and e["part"].startswith(b"P02 - ") and e["letter"] == b"E"
    assert (e["start"], e["size"]) == (L1_START, L1_SIZE)
    assert struct.unpack_from("<III", info, 0x18) == (9, HEADS, SPT)

    # A partition that starts inside the MBR track: no new sector there.
    crowded = os.path.join(cwd, "crowded.img")
    sfdisk_image(crowded, 64 * 1048576, "start=63, size=16002, type=6\nstart=20, size=40, type=83\n")
    script(cwd, ["mount -r:'%s'" % crowded], "profile.zrv")
    before = read_sector(crowded, SPT - 1)
    r = zarvo.run(["lvm 2 -v:VOL -B"], cwd=cwd)
    assert "partition 01 starts inside that track, nothing written" in r.out, r.out
    assert read_sector(crowded, SPT - 1) == before


def test_lvm_errors_and_help(tmp_path):
    cwd = str(tmp_path)
    lvm_disk(cwd)
    r = zarvo.run(["lvm 9 -v:X -B"], cwd=cwd)
    assert "Partition '9' not found" in r.out and r.rc == 232, r
    for cmd in ("lvm 1 -c", "lvm -?", "lvm"):
        r = zarvo.run([cmd], cwd=cwd)
        assert "Set one or more LVM related values for a partition or disk (update)" in r.out, (cmd, r.out)


@pytest.mark.parametrize("letter", ["1", "'#'", "0x44"])
def test_lvm_refuses_a_letter_outside_a_to_z(tmp_path, letter):
    cwd = str(tmp_path)
    img = lvm_disk(cwd)
    before = open(img, "rb").read()
    r = zarvo.run(["lvm 2 -l:%s -B" % letter], cwd=cwd)
    assert r.rc == 231 and "is not a letter A to Z" in r.out, r
    assert open(img, "rb").read() == before


def test_lvm_repairs_checksums_and_renames_the_disk(tmp_path):
    cwd = str(tmp_path)
    img = lvm_disk(cwd)
    info_psn = EXT_START + SPT - 1
    bad = bytearray(read_sector(img, info_psn))
    bad[0x3C + 0x28] ^= 0x20
    put(img, info_psn, bytes(bad))
    r = zarvo.run(["lvm -c -B"], cwd=cwd)
    assert r.rc == 0, r
    assert crc_ok(read_sector(img, info_psn)), r.out
    assert "  OK" in r.out                   # the other sectors were right already
    r = zarvo.run(["lvm -n:'Renamed disk' -B"], cwd=cwd)
    for psn in (SPT - 1, info_psn):
        s = read_sector(img, psn)
        assert s[0x24:0x38].rstrip(b"\0") == b"Renamed disk" and crc_ok(s), r.out
    sig = read_sector(img, P1_START + P1_SIZE - 1)
    assert sig[0x19F:0x1B3].rstrip(b"\0") == b"Renamed disk" and crc_ok(sig)


# ---------------------------------------------------------------------------
# VCU: names read from the disk are data, never command text

@pytest.mark.parametrize("hostile", ["X#say PWNED", "X'#say PWNED'"])
def test_vcu_keeps_names_and_letters_and_runs_nothing_named_in_them(tmp_path, hostile):
    cwd = str(tmp_path)
    img = lvm_disk(cwd, l1_vol=hostile)
    # The volume name is the logical partition's boot-manager name; the
    # primary gets the same text as a FAT label (11 characters fit).
    put(img, SPT - 1, dlat([dlat_entry(P1_START, P1_SIZE, "", "Boot part", b"C", 0, 0x01010101)],
                           disk_name="Generated disk"))
    put(img, EXT_START + SPT - 1, dlat([dlat_entry(L1_START, L1_SIZE, hostile, "Data part", b"D",
                                                   0x0B0B0B0B, 0x02020202, on_menu=1)],
                                       disk_name="Generated disk"))
    fat_label = "X#say PWNED"
    sh("mkfs.fat", "-F", "12", "-n", fat_label, "--offset", P1_START, img, P1_SIZE // 2)
    put(img, P1_START + P1_SIZE - 1, bytes(SECTOR))      # no signature sector: the label is the name
    r = zarvo.run(["vcu 1 -B"], cwd=cwd)
    assert r.rc == 0, r
    assert "Apply preserved driveletters and names" in r.out
    assert not any(line.strip() == "PWNED" for line in r.out.splitlines()), r.out
    assert "=> %s" % hostile in r.out
    # The oracle: as command text, the same words would have printed a line.
    said = zarvo.run(["say PWNED"], cwd=cwd)
    assert any(line.strip() == "PWNED" for line in said.out.splitlines()), said.out
    rows = sep_rows(zarvo.run(["part", "-s", "-w-"], cwd=cwd).out)
    assert rows[1]["lvmvol"] == fat_label and rows[1]["drive"] == "-c", rows
    assert rows[2]["lvmvol"] == hostile and rows[2]["drive"] == "-d", rows
    for psn in (SPT - 1, EXT_START + SPT - 1):
        assert crc_ok(read_sector(img, psn))


# ---------------------------------------------------------------------------
# New LVM information with default names (-V, and VCU, which asks for them):
# the LVM/JFS partition gets no volume name, and every partition after it
# still gets its own (none did once an LVM/JFS partition came first).

JFS_FIRST = ("start=63, size=16002, type=35\nstart=16065, size=16065, type=6\n"
             "start=32130, size=32130, type=5\nstart=32193, size=16002, type=7\n")
DEFAULT_NAMES = ["lvm * -V -B", "lvm -d:1 -V -B", "vcu 1 -B", "vcu * -B"]


@pytest.mark.parametrize("command", DEFAULT_NAMES)
def test_default_volume_names_after_an_lvm_jfs_partition(tmp_path, command):
    cwd = str(tmp_path)
    img = os.path.join(cwd, "jfs.img")
    sfdisk_image(img, 32 * 1048576, JFS_FIRST)
    script(cwd, ["mount -r:'jfs.img'"], "profile.zrv")
    r = zarvo.run([command], cwd=cwd)
    assert r.rc == 0, r
    mbr_track, ebr_track = dlat_entries(read_sector(img, SPT - 1)), dlat_entries(read_sector(img, 32130 + SPT - 1))
    assert [(e["start"], e["vol"]) for e in mbr_track] == [(63, b""), (16065, b"V02 - FAT16")], r.out
    assert [(e["start"], e["vol"]) for e in ebr_track] == [(32193, b"V03 - Inst-FSys")], r.out
    assert [e["vol_serial"] for e in mbr_track + ebr_track if e["vol"]] == \
        [lvm_crc(name20("V02 - FAT16")), lvm_crc(name20("V03 - Inst-FSys"))]


# ---------------------------------------------------------------------------
# Deleting a logical partition takes its entry out of the LVM information
# of its EBR's track, as deleting a primary does in the MBR track: the entry
# stayed, and a partition made there later showed the old volume, its name
# and its drive letter as its own.

CHAIN_EXT = 16065
CHAIN_EBRS = [CHAIN_EXT, CHAIN_EXT + 16065, CHAIN_EXT + 2 * 16065]


def three_logicals(cwd):
    """A primary and three logicals, each EBR at the start of its own track,
    the tables written byte by byte."""
    img = os.path.join(cwd, "chain.img")
    sectors = {0: table([(6, 63, 16002), (5, CHAIN_EXT, 3 * 16065)])}
    for i, ebr in enumerate(CHAIN_EBRS):
        link = (5, CHAIN_EBRS[i + 1] - CHAIN_EXT, 16065) if i + 1 < len(CHAIN_EBRS) else None
        sectors[ebr] = table([(7, 63, 16002), link])
    write_sectors(img, 64 * 1048576, sectors)
    script(cwd, ["mount -r:'chain.img'"], "profile.zrv")
    return img


@pytest.mark.parametrize("pid", [2, 3, 4], ids=["first logical", "middle logical", "last logical"])
def test_deleting_a_logical_takes_its_lvm_entry_along(tmp_path, pid):
    cwd = str(tmp_path)
    img = three_logicals(cwd)
    r = zarvo.run(["lvm * -V -l:K -B"], cwd=cwd)
    assert r.rc == 0, r
    tracks = [SPT - 1] + [ebr + SPT - 1 for ebr in CHAIN_EBRS]
    before = {psn: read_sector(img, psn) for psn in tracks}
    gone = CHAIN_EBRS[pid - 2] + SPT - 1
    assert [e["start"] for e in dlat_entries(before[gone])] == [CHAIN_EBRS[pid - 2] + 63]

    r = zarvo.run(["delete %d -B" % pid], cwd=cwd)
    assert r.rc == 0, r
    assert sorted(p["start"] for p in sfdisk_dump(img).values() if p["type"] == 7) == \
        [ebr + 63 for ebr in CHAIN_EBRS if ebr != CHAIN_EBRS[pid - 2]]
    after = read_sector(img, gone)
    assert dlat_entries(after) == [] and crc_ok(after), r.out
    assert all(read_sector(img, psn) == before[psn] for psn in tracks if psn != gone)
    assert "Obsolete entry" not in zarvo.run(["part", "-s", "-w-"], cwd=cwd).out


def test_deleting_a_logical_leaves_the_next_partitions_data_alone(tmp_path):
    # The deleted logical starts right behind its EBR and the next EBR's
    # partition holds the last sector of that track: it is that partition's
    # data, even when it reads as LVM information.
    cwd = str(tmp_path)
    img = os.path.join(cwd, "tight.img")
    write_sectors(img, 64 * 1048576, {
        0: table([(6, 63, 16002), (5, CHAIN_EXT, 32130)]),
        CHAIN_EXT: table([(7, 1, 10), (5, 11, 16001)]),
        CHAIN_EXT + 11: table([(7, 1, 16000)]),
        CHAIN_EXT + SPT - 1: dlat([dlat_entry(CHAIN_EXT + 1, 10, "GONE", "Gone", b"G", 0x0C0C0C0C, 0x03030303)]),
    })
    script(cwd, ["mount -r:'tight.img'"], "profile.zrv")
    data = read_sector(img, CHAIN_EXT + SPT - 1)
    r = zarvo.run(["delete 2 -B"], cwd=cwd)
    assert r.rc == 0, r
    assert [p["start"] for p in sfdisk_dump(img).values() if p["type"] == 7] == [CHAIN_EXT + 12]
    assert read_sector(img, CHAIN_EXT + SPT - 1) == data


def test_lvmshow_shows_one_or_all_lvm_sectors(tmp_path):
    cwd = str(tmp_path)
    img = lvm_disk(cwd)
    before = open(img, "rb").read()
    one = zarvo.run(["lvmshow 2"], cwd=cwd)
    assert "LSN : 0x%08X = LVM DLAT info sec" % (EXT_START + SPT - 1) in one.out, one.out
    assert "Name : Data part" in one.out and "Name : Boot part" not in one.out
    every = zarvo.run(["lvmshow *"], cwd=cwd)
    for text in ("LSN : 0x0000003E = LVM DLAT info sec", "LVM BBR signature", "Name : Data part",
                 "LVM VolumeSerial# : 0x0A0A0A0A"):
        assert text in every.out, every.out
    assert open(img, "rb").read() == before       # showing writes nothing


# The operator's partition text reaches the LVM query as one value: a
# number with trailing text holding the separator, ';' or a quote is no
# partition number (refused, 231), and nothing inside it runs.
@pytest.mark.parametrize("part_text", ["2", "'2 #say X'", "'2;say X'", "\"2' #say X\"", "'02 #delete 01 1 -B'"])
def test_lvmshow_takes_the_partition_text_as_one_value(tmp_path, part_text):
    cwd = str(tmp_path)
    img = lvm_disk(cwd)
    before = open(img, "rb").read()
    r = zarvo.run(["-e-", "lvmshow " + part_text], cwd=cwd)
    if part_text == "2":
        assert r.rc == 0, r
        assert "LSN : 0x%08X = LVM DLAT info sec" % (EXT_START + SPT - 1) in r.out, r.out
        assert "Name : Data part" in r.out and "Name : Boot part" not in r.out
    else:
        assert r.rc == 231, r
    assert "X" not in [line.strip() for line in r.out.splitlines()], r.out
    assert "Delete this partition" not in r.out
    assert open(img, "rb").read() == before


def fake_ebr_signature(first, size, features, fake_ebr):
    s = bytearray(signature(first, size, "SYSTEM", "Boot part", b"C", 0x01010101, 0x0A0A0A0A,
                            disk_name="Generated disk", features=features))
    struct.pack_into("<I", s, 0x2C, fake_ebr)
    s[0x14D] = 1
    return with_crc(s)


def test_synchronising_a_smaller_volume_moves_its_tail(tmp_path):
    """The table says the volume ends 16 sectors earlier: with -s the
    signature sector takes the new end, the fake EBR and the drive-link
    feature move down by 16, bad-block relocation (relative) stays."""
    cwd = str(tmp_path)
    img = lvm_disk(cwd)
    new_size = P1_SIZE - 16
    with open(img, "r+b") as f:               # the MBR entry of partition 1
        f.seek(446 + 12)
        f.write(struct.pack("<I", new_size))
    link, fake = P1_START + P1_SIZE - 30, P1_START + P1_SIZE - 40
    put(img, P1_START + new_size - 1,
        fake_ebr_signature(P1_START, P1_SIZE, [(100, link, link + 1, 2), (101, 5, 6, 10)], fake))
    r = zarvo.run(["lvm 1 -s -B"], cwd=cwd)
    assert r.rc == 0, r
    sig = read_sector(img, P1_START + new_size - 1)
    assert crc_ok(sig), r.out
    first, last, size = struct.unpack_from("<III", sig, 0x10)
    assert (first, last, size) == (P1_START, P1_START + new_size - 1, new_size)
    assert struct.unpack_from("<I", sig, 0x2C)[0] == fake - 16
    assert struct.unpack_from("<III", sig, 0x5C)[:3] == (100, link - 16, link + 1 - 16)
    assert struct.unpack_from("<III", sig, 0x5C + 24)[:3] == (101, 5, 6)
    [e] = dlat_entries(read_sector(img, SPT - 1))
    assert e["size"] == new_size


def test_a_new_partition_serial_reaches_the_drive_link_sectors(tmp_path):
    cwd = str(tmp_path)
    img = lvm_disk(cwd)
    link = P1_START + P1_SIZE - 20
    twice = drive_link_sector([(0x11223344, 0x01010101), (0x11223344, 0x01010101), (0x11223344, 0x777)])
    put(img, link, twice)
    put(img, link + 1, twice)
    put(img, P1_START + P1_SIZE - 1,
        signature(P1_START, P1_SIZE, "SYSTEM", "Boot part", b"C", 0x01010101, 0x0A0A0A0A,
                  features=[(100, link, link + 1, 2)]))
    r = zarvo.run(["lvm 1 -lvmsnp:0x12345678 -B"], cwd=cwd)
    assert r.rc == 0, r
    assert "partS# 0x01010101 was a DUPLICATE!" in r.out, r.out
    for psn in (link, link + 1):
        s = read_sector(img, psn)
        assert crc_ok(s, 4)
        assert struct.unpack_from("<6I", s, 0x10) == (0x11223344, 0x12345678, 0x11223344, 0x01010101,
                                                      0x11223344, 0x777)
    [e] = dlat_entries(read_sector(img, SPT - 1))
    assert e["part_serial"] == 0x12345678
    assert struct.unpack_from("<I", read_sector(img, P1_START + P1_SIZE - 1), 0x0C)[0] == 0x12345678


def test_geometry_update_and_rebuilt_logical_entry(tmp_path):
    cwd = str(tmp_path)
    img = lvm_disk(cwd)                      # the generator leaves the cylinders 0
    r = zarvo.run(["lvm -G -B"], cwd=cwd)
    assert r.rc == 0, r
    assert "LVM-DLAT   disk 1 : 0x0000003E Cyl:     0 H:255 S:63  => Cyl:     9 H:255 S:63" in r.out, r.out
    for psn in (SPT - 1, EXT_START + SPT - 1):
        s = read_sector(img, psn)
        assert struct.unpack_from("<III", s, 0x18) == (9, HEADS, SPT) and crc_ok(s)

    # -D drops the logical partition's entry and builds its sector anew:
    # the old names and letter go, start and size come from the table.
    r = zarvo.run(["lvm 2 -D -B"], cwd=cwd)
    assert r.rc == 0, r
    info = read_sector(img, EXT_START + SPT - 1)
    assert crc_ok(info)
    [e] = dlat_entries(info)
    assert (e["start"], e["size"], e["vol"], e["part"], e["letter"]) == (L1_START, L1_SIZE, b"", b"", b"\0")


def test_control_characters_in_names_are_shown_visible(tmp_path):
    cwd = str(tmp_path)
    img = lvm_disk(cwd)
    put(img, EXT_START + SPT - 1, dlat([dlat_entry(L1_START, L1_SIZE, "A\x1b[2JB", "P\x07\rQ", b"D",
                                                   0x0B0B0B0B, 0x02020202, on_menu=1)],
                                       disk_name="Generated disk"))
    for args in (["part", "-s", "-w-"], ["part", "-v"], ["0x%x" % (EXT_START + SPT - 1)], ["vcu 1 -B"]):
        r = zarvo.run(args, cwd=cwd)
        assert "\x1b" not in r.out and "\x07" not in r.out and "\r" not in r.out, (args, r.out)
        assert "A.[2JB" in r.out, (args, r.out)
