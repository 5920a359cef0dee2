"""Fixture builders: disk and partition images made with the real tools.

Every builder works on a file in the given directory and returns its path.
Sizes and positions are in 512-byte sectors unless the name says otherwise.
"""
import os
import re
import struct
import subprocess

SECTOR = 512


def sh(*argv, **kw):
    """Runs a tool; its output is kept out of the test log unless it fails."""
    proc = subprocess.run(list(argv), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kw)
    if proc.returncode != 0:
        raise RuntimeError(f"{argv} failed: {proc.stdout.decode(errors='replace')}")
    return proc.stdout.decode(errors="replace")


def blank(path, sectors):
    """A sparse file of the given size."""
    with open(path, "wb") as f:
        f.truncate(sectors * SECTOR)
    return path


def disk(path, sectors, parts):
    """A partitioned disk image; parts is a list of (start, size, type)."""
    blank(path, sectors)
    table = "label: dos\n" + "".join(f"{s},{n},{t:x}\n" for s, n, t in parts)
    sh("sfdisk", "-q", path, input=table.encode())
    return path


def put(path, start, data):
    """Writes bytes at a sector position without truncating the file."""
    with open(path, "r+b") as f:
        f.seek(start * SECTOR)
        f.write(data)


def fat(path, start, size, bits, hidden=None, label="ZARVOTEST"):
    """A FAT filesystem inside a disk image (or a whole file when start is 0)."""
    spc = 1
    while bits == 16 and size // spc > 64000:
        spc *= 2
    args = ["mkfs.fat", "-F", str(bits), "-n", label, "-g", "255/63",
            "-h", str(start if hidden is None else hidden), "-s", str(spc)]
    if start:
        args += [f"--offset={start}"]
    else:
        blank(path, size)
    sh(*args, path, str(size * SECTOR // 1024))
    return path


def ntfs(path, start, size, workdir):
    """An NTFS filesystem made apart and put in place."""
    part = os.path.join(workdir, f"ntfs-{start}.part")
    blank(part, size)
    sh("mkntfs", "-F", "-Q", "-q", "-p", str(start), "-H", "255", "-S", "63", part)
    with open(part, "rb") as f:
        put(path, start, f.read())
    os.unlink(part)
    return path


def ext(path, start, size, kind="ext2"):
    """An EXT2 or EXT3 filesystem at a position of a disk image."""
    sh("mke2fs", "-q", "-F", "-t", kind, "-b", "1024", "-E", f"offset={start * SECTOR}",
       path, str(size * SECTOR // 1024))
    return path


def hpfs_bootsector(path, start, size):
    """An HPFS boot sector, crafted: no tool here makes HPFS."""
    b = bytearray(SECTOR)
    b[0:3] = b"\xEB\x3C\x90"
    b[3:11] = b"IBM 20.0"
    struct.pack_into("<HBHBHHBHHHII", b, 0x0B,
                     512,        # bytes per sector
                     1,          # sectors per cluster
                     1,          # reserved sectors
                     0,          # FATs
                     0,          # root entries
                     0,          # small sector count
                     0xF8,       # media
                     0,          # sectors per FAT
                     63,         # sectors per track
                     255,        # heads
                     start,      # hidden sectors
                     size)       # sectors
    b[0x24] = 0x80
    b[0x26] = 0x28
    b[0x2B:0x36] = b"HPFSVOLUME "
    b[0x36:0x3E] = b"HPFS    "
    b[510:512] = b"\x55\xAA"
    put(path, start, bytes(b))
    return path


def blkid_type(path, start):
    """The filesystem type that blkid finds at a position, or ''."""
    proc = subprocess.run(["blkid", "-p", "-o", "value", "-s", "TYPE", "-O", str(start * SECTOR), path],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return proc.stdout.decode().strip()


def run_script(zarvo, cwd, lines, args=(), name="t.zrv"):
    """Runs command lines as an engine script, errors ignored (-E:i), so
    every line runs whatever the one before answered."""
    with open(os.path.join(cwd, name), "w") as f:
        f.write("\n".join(lines) + "\n")
    return zarvo.run(list(args) + ["run", name, "-E:i"], cwd=cwd)


ECHO = re.compile(r"^Zarvo (?:Linux|winNT) +\S* : executing: (.*)$", re.M)


def sections(out):
    """The output split at the shell's echo lines: a list of (command, text)."""
    marks = list(ECHO.finditer(out))
    parts = []
    for i, m in enumerate(marks):
        end = marks[i + 1].start() if i + 1 < len(marks) else len(out)
        parts.append((m.group(1), out[m.end():end]))
    return parts


def section(out, command, nth=0):
    """The output of one command of a script run (the nth time it ran)."""
    found = [t for c, t in sections(out) if c == command]
    assert len(found) > nth, f"'{command}' did not run:\n{out}"
    return found[nth]
