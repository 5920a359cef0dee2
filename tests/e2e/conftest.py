"""Every process test works in folders under its own pytest tmp_path, and a
run that passes leaves no temporary folder behind (a failed run keeps them
for a look, and pytest keeps only its last few runs)."""
import os
import shutil
import subprocess
import sys
import tempfile

import pytest

sys.path.insert(0, os.path.dirname(__file__))


@pytest.fixture(autouse=True)
def _folders_in_tmp_path(tmp_path, monkeypatch):
    # The folders that the harness and the tests make with tempfile (the
    # engine's working folders among them) land in the test's own tmp_path.
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path))


@pytest.fixture
def small_tmpfs(tmp_path):
    """A folder on a disk of 3 MiB of its own (a tmpfs), for a disk that
    fills up; skipped where mounting is not permitted."""
    mnt = tmp_path / "full"
    mnt.mkdir()
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=3m", "tmpfs", str(mnt)],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        pytest.skip("mounting a tmpfs is not permitted here")
    yield str(mnt)
    subprocess.run(["umount", str(mnt)])


@pytest.fixture(scope="session", autouse=True)
def _remove_folders_of_a_passed_run(tmp_path_factory, request):
    base = tmp_path_factory.getbasetemp()
    yield
    if request.session.testsfailed == 0:
        shutil.rmtree(base, ignore_errors=True)


def pytest_collection_modifyitems(config, items):
    # ZARVO_SHARD=i/n keeps every n-th case from the i-th on: CTest runs a
    # slow file as n tests side by side (tests/CMakeLists.txt).
    shard = os.environ.get("ZARVO_SHARD", "0/1")
    i, n = (int(v) for v in shard.split("/"))
    if n <= 1:
        return
    keep = [t for k, t in enumerate(items) if k % n == i]
    config.hook.pytest_deselected(items=[t for k, t in enumerate(items) if k % n != i])
    items[:] = keep
