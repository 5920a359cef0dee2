"""FAT2OS on FAT volumes made with mkfs.fat and filled with mtools: the boot
code assembled from its source lands behind the BPB, the volume stays
clean for fsck.fat -n, code of the other FAT kind is refused, and the new
boot record loads its system's loader file under qemu."""
import os
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import zarvo
from fixtures import SECTOR, boot_serial, put_file, qemu, serial_mark, tool

MiB = 1048576
START = 2048
ASM = os.path.join(os.path.dirname(__file__), "..", "..", "engine", "partition", "fatboot", "zrvfatboot.asm")

# boot-OS argument, variant, FAT bits, loader file, code start
CASES = [
    ("NT", "NT", 16, "NTLDR", 0x3E),
    ("MSDOS", "DOS", 16, "IO.SYS", 0x3E),
    ("IBMDOS", "DOS", 12, "IBMBIO.COM", 0x3E),
    ("OS2", "OS2", 16, "OS2BOOT", 0x3E),
    ("9", "F32", 32, "IO.SYS", 0x5A),
]


workdir = zarvo.workdir


def assemble(cwd, source, defines=(), name="out"):
    src = source if os.path.exists(source) else None
    if src is None:
        src = os.path.join(cwd, name + ".asm")
        with open(src, "w") as f:
            f.write(source)
    out = os.path.join(cwd, name + ".bin")
    subprocess.run(["nasm", "-f", "bin"] + ["-D" + d for d in defines] + ["-o", out, src], check=True)
    return open(out, "rb").read()


def fat_disk(cwd, bits, loader=None):
    """A disk with one active FAT partition at START; returns (disk, part size)."""
    size = 48 * MiB if bits == 32 else 16 * MiB
    part = os.path.join(cwd, "part.img")
    with open(part, "wb") as f:
        f.truncate(size)
    args = [tool("mkfs.fat"), "-F", str(bits), "-h", str(START), "-n", "ZFAT"]
    if bits == 32:
        args += ["-s", "1"]
    subprocess.run(args + [part], check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if loader:
        name, data = loader
        src = os.path.join(cwd, "loader.bin")
        open(src, "wb").write(data)
        subprocess.run(["mcopy", "-i", part, src, "::" + name], check=True)
    disk = os.path.join(cwd, "disk.img")
    with open(disk, "wb") as f:
        f.truncate(size + 4 * MiB)
    ptype = {12: "1", 16: "6", 32: "c"}[bits]
    subprocess.run([tool("sfdisk"), "-q", disk], input="label: dos\nstart=%d, size=%d, type=%s, bootable\n"
                   % (START, size // SECTOR, ptype), text=True, check=True, stdout=subprocess.PIPE)
    put_file(disk, START, part)
    return disk, size


def partition(cwd, disk, size):
    out = os.path.join(cwd, "back.img")
    with open(disk, "rb") as f:
        f.seek(START * SECTOR)
        open(out, "wb").write(f.read(size))
    return out


engine = zarvo.mounted


@pytest.mark.parametrize("os_arg, variant, bits, loader, at", CASES, ids=[c[0] for c in CASES])
def test_fat2os_writes_its_code_and_keeps_the_volume(os_arg, variant, bits, loader, at):
    cwd = workdir()
    disk, size = fat_disk(cwd, bits, (loader, b"loader"))
    before = open(disk, "rb").read()[START * SECTOR:(START + 1) * SECTOR]
    r = engine(cwd, "fat2os", "1", "1", os_arg, "-B")
    assert r.rc == 0, r
    assert "successfull" in r.out
    after = open(disk, "rb").read()[START * SECTOR:(START + 1) * SECTOR]
    code = assemble(cwd, ASM, [variant], "code")
    want = code[at:]
    if os_arg == "MSDOS":
        want = want[:0x1E6 - at] + b"IO      SYSMSDOS   SYS\0" + want[0x1E6 - at + 23:]
    assert after[at:] == want
    assert after[:3] == bytes([0xEB, at - 2, 0x90]) or (variant == "OS2" and after[:3] == b"\xeb\x44\x90")
    assert after[3:11] == b"Zarvo7.x"
    assert after[11:at] == before[11:at]        # the BPB (and the FAT32 fields) stay
    back = partition(cwd, disk, size)
    fsck = subprocess.run([tool("fsck.fat"), "-n", back], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    assert fsck.returncode == 0, fsck.stdout
    listing = subprocess.run(["mdir", "-b", "-i", back, "::"], stdout=subprocess.PIPE, text=True, check=True).stdout
    assert loader.split(".")[0] in listing.upper()


@pytest.mark.parametrize("bits, os_arg", [(32, "NT"), (32, "OS2"), (16, "9")])
def test_code_of_the_other_fat_kind_is_refused(bits, os_arg):
    cwd = workdir()
    disk, size = fat_disk(cwd, bits)
    before = open(disk, "rb").read()
    r = engine(cwd, "fat2os", "1", "1", os_arg, "-B")
    assert r.rc == 231, r
    assert "failed" in r.out and "does not fit" in r.out
    assert open(disk, "rb").read() == before


def test_fat2os_unknown_os_and_non_fat_partition():
    cwd = workdir()
    disk, size = fat_disk(cwd, 16)
    before = open(disk, "rb").read()
    r = engine(cwd, "fat2os", "1", "1", "XENIX", "-B")
    assert r.rc != 0 and "failed" in r.out, r
    assert open(disk, "rb").read() == before
    r = engine(cwd, "settype", "1", "1", "83", "-B", "#", "fat2os", "1", "1", "NT", "-B")
    assert "no FAT type" in r.out or "Skipped" in r.out, r


# A boot-OS code that names no code is refused before any partition is
# visited: over all partitions ('*') each refusal counted as a skipped
# partition and the command said "successfull" with rc 0; for one partition
# it answered 250 (aborted, no changes).
@pytest.mark.parametrize("pid, os_arg", [("*", "XENIX"), ("*", "Q"), ("1", "XENIX"), ("1", "q")])
def test_unknown_boot_os_is_refused_before_any_partition(pid, os_arg):
    cwd = workdir()
    disk, size = fat_disk(cwd, 16)
    before = open(disk, "rb").read()
    r = engine(cwd, "fat2os", pid, "1", os_arg, "-B")
    assert r.rc == 231, r
    assert "Invalid OS code" in r.out and "' failed" in r.out and "successfull" not in r.out, r
    assert open(disk, "rb").read() == before


@pytest.mark.skipif(qemu() is None, reason="qemu-system-x86 is installed by scripts/setup")
@pytest.mark.parametrize("os_arg, variant, bits, loader, at", CASES, ids=[c[0] for c in CASES])
def test_converted_boot_record_loads_its_loader(os_arg, variant, bits, loader, at):
    cwd = workdir()
    mark = serial_mark(cwd, "ZARVO-FAT-MARK", 0)
    disk, size = fat_disk(cwd, bits, (loader, mark))
    r = engine(cwd, "newmbr", "1", "-B", "#", "fat2os", "1", "1", os_arg, "-B")
    assert r.rc == 0, r
    assert "ZARVO-FAT-MARK" in boot_serial(disk, "ZARVO-FAT-MARK", cwd)
