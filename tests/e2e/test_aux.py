"""AUX mode: the RAID device records it recognises, named and shown as a
parser written here reads them, and what the mode does not offer."""
import os
import re
import struct
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures as fx
import zarvo

SECTOR = 512


def record(signature, children=0, child_size=10, *, admin=0, part=0, stamp=0x12345678):
    s = bytearray(SECTOR)
    s[0:16] = signature
    struct.pack_into("<I", s, 16, stamp)
    s[20:26] = b"DEV\x01AB"
    if signature.startswith(b"PHYS"):
        struct.pack_into("<HI", s, 26, admin, part)
    else:
        s[26], s[27] = 5, 0x81
        struct.pack_into("<H", s, 28, children)
        for i in range((SECTOR - 2 - 30) // child_size):
            at = 30 + i * child_size
            s[at:at + 6] = b"C%05d" % i
            if child_size == 10:
                struct.pack_into("<I", s, at + 6, 1000 + i)
            else:
                struct.pack_into("<BBII", s, at + 6, i, 0x40 + i, 500 + i, 1000 + i)
    struct.pack_into("<H", s, 510, 0xC0DE)
    return bytes(s)


def parse(sector):
    """What a display must show: signature, stamp, id, checksum and the children it lists."""
    sig = sector[0:16]
    kind = {b"PHYSDEVICE      ": "p", b"VRAIDDEVICE     ": "v", b"VRAIDDEVICE2    ": "V"}.get(sig)
    if kind is None:
        return None
    out = {"kind": kind, "stamp": struct.unpack_from("<I", sector, 16)[0],
           "id": sector[20:26].decode("latin-1"), "sum": struct.unpack_from("<H", sector, 510)[0]}
    if kind == "p":
        out["admin"], out["part"] = struct.unpack_from("<HI", sector, 26)
        return out
    out["type"], out["flags"] = sector[26], sector[27]
    n = struct.unpack_from("<H", sector, 28)[0]
    out["children"] = n
    size, shown = (10, 22) if kind == "v" else (16, 14)
    out["shown"] = [sector[30 + i * size:36 + i * size].decode("latin-1") for i in range(min(n, shown))]
    return out


SECTORS = [
    ("phys", record(b"PHYSDEVICE      ", admin=0x40, part=0x100000)),
    ("v1 with 22", record(b"VRAIDDEVICE     ", children=22)),
    ("v1 with 30", record(b"VRAIDDEVICE     ", children=30)),
    ("v2 claiming 40", record(b"VRAIDDEVICE2    ", children=40, child_size=16)),
    ("v2 with 3", record(b"VRAIDDEVICE2    ", children=3, child_size=16)),
    ("near miss", record(b"VRAIDDEVICE3    ", children=2)),
]


@pytest.fixture(scope="module")
def image(tmp_path_factory):
    d = str(tmp_path_factory.mktemp("aux"))
    path = os.path.join(d, "raid.img")
    fx.blank(path, 64)
    for i, (_name, sector) in enumerate(SECTORS):
        fx.put(path, 1 + i, sector)
    return path


@pytest.mark.parametrize("index", range(len(SECTORS)), ids=[n for n, _ in SECTORS])
def test_records_shown_as_the_parser_reads_them(image, index):
    name, sector = SECTORS[index]
    lsn = 1 + index
    r = zarvo.run(["-b", f"im raid.img # {lsn:x}"], cwd=os.path.dirname(image))
    assert "Using Zarvo generic/auxiliary analysis mode for 'AUX'" in r.out, r.out
    out = fx.section(r.out, f"{lsn:x}")
    want = parse(sector)
    if want is None:
        assert "Unidentified data" in out and "VRAID signature" not in out, out
        return
    names = {"p": "VRAID phys device", "v": "VRAID devicetype1", "V": "VRAID devicetype2"}
    assert names[want["kind"]] in out, out
    assert f"      timestamp   : {want['stamp']:08X}" in out
    assert f"      device id   : {want['id'].replace(chr(1), '.')}" in out, out
    assert f"      checksum16  : {want['sum']:04X}" in out
    if want["kind"] == "p":
        assert re.search(rf"admin space : 0x{want['admin']:08X}", out), out
        assert re.search(rf"part  size  : 0x{want['part']:08X}", out), out
        return
    assert f"      raid type   : {want['type']}" in out
    assert f"      raid flags  : {want['flags']:02x}" in out
    assert f"      nr children : {want['children']}" in out
    listed = re.findall(r"  Child device id : (\S+)\s+for child nr: (\d+)", out)
    assert [c for c, _ in listed] == want["shown"], out
    assert [int(n) for _, n in listed] == list(range(len(want["shown"])))


def test_types_and_what_the_mode_lacks(image):
    r = zarvo.run(["-b", "im raid.img # ??? # slt # ?"], cwd=os.path.dirname(image))
    types = fx.section(r.out, "???")
    assert "AUXILIARY specific sector types" in types, types
    for name in ("VRAID phys device", "VRAID devicetype1", "VRAID devicetype2"):
        assert name in types, types
    assert "slt command not supported for filesystem AUX" in fx.section(r.out, "slt")
    assert "none (yet)" in fx.section(r.out, "?")
