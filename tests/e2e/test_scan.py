"""The bad-sector scan with the write test, on writable and read-only images."""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(__file__))
import zarvo

SECTORS = 200                  # three full buffers and a short one


def image(d):
    data = random.Random(7).randbytes(SECTORS * 512)
    with open(os.path.join(d, "t.img"), "wb") as f:
        f.write(data)
    return data


def content(d):
    with open(os.path.join(d, "t.img"), "rb") as f:
        return f.read()


def test_write_test_leaves_the_data_intact(tmp_path):
    d = str(tmp_path)
    data = image(d)
    r = zarvo.run(["-b", "im", "t.img", "#", "scan", "-w"], cwd=d)
    assert r.rc == 0, r
    assert "SectorScan method : Fast Read/Write" in r.out, r
    assert "No bad sectors were detected during the scan." in r.out, r
    assert content(d) == data


def test_write_test_on_a_read_only_store_is_refused(tmp_path):
    d = str(tmp_path)
    data = image(d)
    r = zarvo.run(["-b", "im", "t.img", "-R", "#", "scan", "-w"], cwd=d)
    assert r.rc == 219, r
    assert "The current store is read-only, a Read/Write scan ('-w') is not possible!" in r.out, r
    assert "Bad spot" not in r.out and "Bad sectors found" not in r.out, r
    assert "No bad sectors were detected" not in r.out, r
    assert content(d) == data
    # reading alone is what a read-only store allows
    r = zarvo.run(["-b", "im", "t.img", "-R", "#", "scan"], cwd=d)
    assert r.rc == 0 and "No bad sectors were detected during the scan." in r.out, r


def test_scan_with_nothing_open_is_refused(tmp_path):
    r = zarvo.run(["-b", "scan"], cwd=str(tmp_path))
    assert r.rc == 244, r
    assert "No volume, partition or disk opened in default store (0)" in r.out, r
    assert "Bad sectors found" not in r.out and "SectorScan" not in r.out, r
