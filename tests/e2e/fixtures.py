"""Fixture builders: disk and partition images made with the real tools,
tables crafted byte by byte, and readers of the engine's output.

Every builder works on a file in the given directory and returns its path.
Sizes and positions are in 512-byte sectors unless the name says otherwise.
"""
import os
import random
import re
import shutil
import struct
import subprocess
import tempfile
import time
import zlib

SECTOR = 512
GRAIN = 2048          # sfdisk's alignment: 1 MiB


def tool(name):
    """The path of a disk tool: they live in the sbin folders, which a
    non-root PATH may lack."""
    for d in ("/usr/sbin", "/sbin", "/usr/bin", "/bin"):
        p = os.path.join(d, name)
        if os.path.exists(p):
            return p
    return name


def sh(*argv, input=None, **kw):
    """Runs a tool and returns its output (text); the output is kept out of
    the test log unless the tool fails. input may be text or bytes."""
    argv = [str(a) for a in argv]
    argv[0] = tool(argv[0])
    if isinstance(input, str):
        input = input.encode()
    proc = subprocess.run(argv, input=input, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
    if proc.returncode != 0:
        raise RuntimeError(f"{argv} failed: {(proc.stdout + proc.stderr).decode(errors='replace')}")
    return proc.stdout.decode(errors="replace")


def blank(path, sectors):
    """A sparse file of the given size."""
    with open(path, "wb") as f:
        f.truncate(sectors * SECTOR)
    return path


def disk(path, sectors, parts):
    """A partitioned disk image; parts is a list of (start, size, type).
    Its disk signature comes from the file's name, not at random: the MBR's
    display (signature, checksum) is the same on every run."""
    blank(path, sectors)
    table = f"label: dos\nlabel-id: 0x{zlib.crc32(os.path.basename(path).encode()) or 1:08x}\n"
    table += "".join(f"{s},{n},{t:x}\n" for s, n, t in parts)
    sh("sfdisk", "-q", path, input=table.encode())
    return path


def put(path, start, data):
    """Writes bytes at a sector position without truncating the file."""
    with open(path, "r+b") as f:
        f.seek(start * SECTOR)
        f.write(data)


def put_file(path, start, part):
    """A file made apart (a volume) written into an image at a sector
    position, the rest of the image kept."""
    sh("dd", f"if={part}", f"of={path}", "bs=512", f"seek={start}", "conv=notrunc", "status=none")
    return path


def cut(path, start, size, part):
    """Sectors of an image (a partition) copied into a file of their own;
    returns its path."""
    sh("dd", f"if={path}", f"of={part}", "bs=512", f"skip={start}", f"count={size}", "status=none")
    return part


def fat(path, start, size, bits=16, hidden=None, label="ZARVOTEST", plain=False):
    """A FAT filesystem inside a disk image (or a whole file when start is 0):
    geometry 255/63, hidden sectors start (or hidden), one sector per cluster
    (doubled for FAT16 until the clusters fit). plain leaves geometry, hidden
    sectors and cluster size to mkfs.fat."""
    args = ["mkfs.fat", "-F", str(bits), "-n", label]
    if not plain:
        spc = 1
        while bits == 16 and size // spc > 64000:
            spc *= 2
        args += ["-g", "255/63", "-h", str(start if hidden is None else hidden), "-s", str(spc)]
    elif hidden is not None:
        args += ["-h", str(hidden)]
    if start:
        args += [f"--offset={start}"]
    else:
        blank(path, size)
    sh(*args, path, str(size * SECTOR // 1024))
    return path


def ntfs(path, start, size, workdir=None, label=None):
    """An NTFS filesystem made apart (in workdir, by default beside the
    image) and put in place."""
    part = os.path.join(workdir or os.path.dirname(os.path.abspath(path)), f"ntfs-{start}.part")
    blank(part, size)
    args = ["mkntfs", "-F", "-Q", "-q", "-p", str(start), "-H", "255", "-S", "63"]
    if label is not None:
        args += ["-L", label]
    sh(*args, part)
    with open(part, "rb") as f:
        put(path, start, f.read())
    os.unlink(part)
    return path


def ext(path, start, size, kind="ext2", label=None):
    """An EXT2 or EXT3 filesystem at a position of a disk image."""
    args = ["mke2fs", "-q", "-F", "-t", kind, "-b", "1024", "-E", f"offset={start * SECTOR}"]
    if label is not None:
        args += ["-L", label]
    sh(*args, path, str(size * SECTOR // 1024))
    return path


def random_image(path, sectors, seed):
    """An image of random sectors (the same for the same seed); returns its bytes."""
    data = random.Random(seed).randbytes(sectors * SECTOR)
    with open(path, "wb") as f:
        f.write(data)
    return data


def untimed(data):
    """An image file's bytes with the date and time in its header text blanked."""
    if data[:16] != b"ZarvoImageFile #":
        return data
    return data[:24] + b"#" * 19 + data[43:]


def content(path):
    with open(path, "rb") as f:
        return f.read()


def read(path, psn, count=1):
    """Sectors of an image file."""
    with open(path, "rb") as f:
        f.seek(psn * SECTOR)
        return f.read(count * SECTOR)


def read_at(path, offset, length=SECTOR):
    """Bytes of a file at a byte offset."""
    with open(path, "rb") as f:
        f.seek(offset)
        return f.read(length)


def write_at(path, offset, data):
    """Bytes written at a byte offset, the file's size kept where they fit."""
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(data)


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


def script(cwd, lines, name="t.zrv"):
    """An engine script of the lines in the folder (named profile.zrv: the
    profile every start runs first); returns its name."""
    with open(os.path.join(cwd, name), "w") as f:
        f.write("\n".join(lines) + "\n")
    return name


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
    found = [t for c, t in sections(out) if c.strip() == command.strip()]
    assert len(found) > nth, f"'{command}' did not run:\n{out}"
    return found[nth]


# ---------------------------------------------------------------------------
# Partitioned images and their independent readers

def sfdisk_image(path, size_bytes, script=""):
    """A disk image of the given size with sfdisk's table made from script
    (a "label: dos" table, empty when script is empty)."""
    with open(path, "wb") as f:
        f.truncate(size_bytes)
    sh("sfdisk", "-q", path, input="label: dos\n" + script)
    return path


def sfdisk_dump(path):
    """Partitions as sfdisk reports them: number -> start, size, type, boot."""
    parts = {}
    for line in sh("sfdisk", "--dump", path).splitlines():
        m = re.match(r".*?(\d+)\s*:\s*start=\s*(\d+),\s*size=\s*(\d+),\s*type=(\w+)(, bootable)?", line)
        if m:
            parts[int(m.group(1))] = dict(start=int(m.group(2)), size=int(m.group(3)),
                                          type=int(m.group(4), 16), boot=bool(m.group(5)))
    return parts


def sfdisk_free(path):
    """Unpartitioned areas as sfdisk -F lists them: (start, end) pairs."""
    areas, table = [], False
    for line in sh("sfdisk", "-F", path).splitlines():
        if re.match(r"\s*Start\s+End", line):
            table = True
            continue
        m = re.match(r"\s*(\d+)\s+(\d+)\s+\d+", line)
        if table and m:
            areas.append((int(m.group(1)), int(m.group(2))))
    return areas


def blkid_value(path, start, key):
    """A value that blkid finds for the filesystem at a position, or ''."""
    out = subprocess.run([tool("blkid"), "-p", "-O", str(start * SECTOR), "-o", "export", path],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    m = re.search(r"^%s=(.*)$" % key, out, re.M)
    return m.group(1) if m else ""


def blkid_label(path, start):
    return blkid_value(path, start, "LABEL")


def blkid_type(path, start):
    return blkid_value(path, start, "TYPE")


# Former names of the builders above, for tests not yet moved to them.
def mkfs_fat(path, start, sectors, label, bits=16):
    return fat(path, start, sectors, bits, label=label, plain=True)


def mkfs_ext(path, start, sectors, label):
    return ext(path, start, sectors, label=label)


def mkfs_ntfs(path, start, sectors, label):
    return ntfs(path, start, sectors, label=label)


# ---------------------------------------------------------------------------
# Tables written byte by byte

def entry(type_, rel, size, status=0):
    return struct.pack("<BBBBBBBBII", status, 0, 0, 0, type_, 0, 0, 0, rel, size)


def table(entries, signature=True, code=b""):
    """A 512-byte MBR/EBR sector with up to four (type, rel, size[, status])."""
    s = bytearray(512)
    s[:len(code)] = code
    for i, e in enumerate(entries):
        if e:
            s[446 + 16 * i:462 + 16 * i] = entry(*e)
    if signature:
        s[510:512] = b"\x55\xaa"
    return bytes(s)


def write_sectors(path, size_bytes, sectors):
    """An image of the given size with {psn: 512 bytes} written into it."""
    with open(path, "wb") as f:
        f.truncate(size_bytes)
        for psn, data in sectors.items():
            f.seek(psn * SECTOR)
            f.write(data)


# ---------------------------------------------------------------------------
# The listing as the wizard reads it

WIZARD_COLUMNS = dict(id=(0, 2), pd=(3, 2), drive=(22, 2), type=(25, 4), hexid=(30, 2),
                      descr=(33, 9), format=(57, 8), related=(66, 8), label=(75, 11),
                      size=(210, 8))


def copyval(line, pos, length):
    return line[pos:pos + length].strip()


def wizard_rows(text):
    """Rows after the first line that begins with "==", while they begin with
    a digit; each as (line, {field: text})."""
    rows, seen = [], False
    for line in text.splitlines():
        if not seen:
            seen = line.startswith("==")
            continue
        if not line[:1].isdigit():
            break
        rows.append((line, {k: copyval(line, p, n) for k, (p, n) in WIZARD_COLUMNS.items()}))
    return rows


SEP_FIELDS = ["id", "pd", "status", "drive", "type", "hexid", "descr", "device", "bi", "format",
              "related", "label", "lvmpart", "lvmvol", "bmname", "begin", "beginhex", "end",
              "endhex", "bcyl", "ecyl", "sectors", "sectorshex", "size"]


def sep_fields(line):
    """The fields of one row of the separated list (default separator)."""
    values = [v.strip() for v in line.split(",")]
    assert len(values) == len(SEP_FIELDS), line
    return dict(zip(SEP_FIELDS, values))


def mib(sectors):
    """Size as the list prints it: MiB cut to one decimal."""
    tenths = sectors * SECTOR * 10 // 1048576
    return "%d.%d" % (tenths // 10, tenths % 10)


def qemu():
    """The PC emulator that boot tests run, or None."""
    for name in ("qemu-system-i386", "qemu-system-x86_64"):
        path = shutil.which(name)
        if path:
            return path
    return None


def boot_serial(disk, marker, workdir, seconds=60):
    """Boots the raw disk image in the emulator and returns what it wrote to
    its serial port, once the marker shows or the time is up."""
    serial = os.path.join(workdir, "serial.txt")
    proc = subprocess.Popen([qemu(), "-display", "none", "-no-reboot", "-m", "16",
                             "-serial", "file:" + serial, "-drive", "file=%s,format=raw" % disk],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    text = ""
    try:
        deadline = time.time() + seconds
        while time.time() < deadline and marker not in text:
            time.sleep(0.2)
            if os.path.exists(serial):
                text = open(serial, "rb").read().decode("latin-1")
    finally:
        proc.kill()
        proc.wait()
    return text


def serial_mark(workdir, text, origin, boot_sector=False):
    """A stand-in loader (nasm): started at `origin` it prints text and a line
    end on the first serial port and halts. At origin 0 it is started at
    offset 0 of its own segment; elsewhere in segment 0. boot_sector pads it
    to one sector with the boot signature."""
    data = "push    cs\n        pop     ds" if origin == 0 else "xor     ax, ax\n        mov     ds, ax"
    pad = "times   510 - ($ - $$) db 0\n        dw      0xAA55" if boot_sector else ""
    src = os.path.join(workdir, "mark.asm")
    with open(src, "w") as f:
        f.write(f"""
        bits    16
        org     {origin:#x}
        cli
        {data}
        mov     dx, 0x3F8
        mov     si, text
next:   lodsb
        test    al, al
        jz      halt
        out     dx, al
        jmp     next
halt:   hlt
        jmp     halt
text:   db      "{text}", 13, 10, 0
        {pad}
""")
    out = os.path.join(workdir, "mark.bin")
    subprocess.run(["nasm", "-f", "bin", "-o", out, src], check=True)
    with open(out, "rb") as f:
        return f.read()


# ---------------------------------------------------------------------------
# Working copies and the output of a command line

def copy(src, dst):
    """A copy of an image file (into dst, a file or a folder), as sparse as
    it is: the large images of a test are mostly holes."""
    subprocess.run(["cp", "--sparse=always", src, dst], check=True)
    return os.path.join(dst, os.path.basename(src)) if os.path.isdir(dst) else dst


def fresh(base_img, name="disk.img"):
    """A working copy of a base image in a fresh folder of its own; returns
    the folder."""
    cwd = tempfile.mkdtemp(prefix="zarvo-")
    copy(base_img, os.path.join(cwd, name))
    return cwd


def fresh_image(base_img, name=None):
    """As fresh, the copy named name (by default as the base); returns the
    copy's path."""
    name = name or os.path.basename(base_img)
    return os.path.join(fresh(base_img, name), name)


def pieces(out):
    """The output of each command of the line, by its text (its first run)."""
    got = {}
    for command, text in sections(out):
        got.setdefault(command.strip(), text)
    return got
