"""Fixture builders for partitioned disk images and readers of the listing.

Images are made with sfdisk and the mkfs tools at partition offsets; corrupt
tables are written byte by byte. The listing is read the way the image wizard
reads it: the rows after the first "==" line, in fixed columns.
"""
import os
import re
import struct
import subprocess

SECTOR = 512
GRAIN = 2048          # sfdisk's alignment: 1 MiB


def tool(name):
    for d in ("/usr/sbin", "/sbin", "/usr/bin", "/bin"):
        p = os.path.join(d, name)
        if os.path.exists(p):
            return p
    return name


def sh(*args, stdin=None):
    return subprocess.run([str(a) for a in args], input=stdin, check=True,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True).stdout


def sfdisk_image(path, size_bytes, script):
    with open(path, "wb") as f:
        f.truncate(size_bytes)
    sh(tool("sfdisk"), "-q", path, stdin="label: dos\n" + script)


def sfdisk_dump(path):
    """Partitions as sfdisk reports them: number -> start, size, type, boot."""
    parts = {}
    for line in sh(tool("sfdisk"), "--dump", path).splitlines():
        m = re.match(r".*?(\d+)\s*:\s*start=\s*(\d+),\s*size=\s*(\d+),\s*type=(\w+)(, bootable)?", line)
        if m:
            parts[int(m.group(1))] = dict(start=int(m.group(2)), size=int(m.group(3)),
                                          type=int(m.group(4), 16), boot=bool(m.group(5)))
    return parts


def sfdisk_free(path):
    """Unpartitioned areas as sfdisk -F lists them: (start, end) pairs."""
    areas, table = [], False
    for line in sh(tool("sfdisk"), "-F", path).splitlines():
        if re.match(r"\s*Start\s+End", line):
            table = True
            continue
        m = re.match(r"\s*(\d+)\s+(\d+)\s+\d+", line)
        if table and m:
            areas.append((int(m.group(1)), int(m.group(2))))
    return areas


def blkid_label(path, start):
    out = subprocess.run([tool("blkid"), "-p", "-O", str(start * SECTOR), "-o", "export", path],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    m = re.search(r"^LABEL=(.*)$", out, re.M)
    return m.group(1) if m else ""


def blkid_type(path, start):
    out = subprocess.run([tool("blkid"), "-p", "-O", str(start * SECTOR), "-o", "export", path],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    m = re.search(r"^TYPE=(.*)$", out, re.M)
    return m.group(1) if m else ""


def mkfs_fat(path, start, sectors, label, bits=16):
    sh(tool("mkfs.fat"), "-F", bits, "-n", label, "--offset", start, path, sectors // 2)


def mkfs_ext(path, start, sectors, label):
    sh(tool("mke2fs"), "-q", "-F", "-L", label, "-E", "offset=%d" % (start * SECTOR), path,
       "%dk" % (sectors // 2))


def mkfs_ntfs(path, start, sectors, label):
    part = path + ".ntfs"
    with open(part, "wb") as f:
        f.truncate(sectors * SECTOR)
    sh(tool("mkntfs"), "-q", "-F", "-Q", "-L", label, "-p", start, "-H", 255, "-S", 63, part)
    sh("dd", "if=" + part, "of=" + path, "bs=512", "seek=%d" % start, "conv=notrunc", "status=none")
    os.unlink(part)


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
