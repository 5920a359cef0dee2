"""Smoke test of the Windows engine under wine."""
import os
import shutil
import subprocess
import tempfile

import pytest
import zarvo


@pytest.mark.skipif(not zarvo.WIN_ENGINE or not os.path.exists(zarvo.WIN_ENGINE),
                    reason="Windows engine not built")
def test_windows_engine_starts_under_wine():
    wine = shutil.which("wine") or shutil.which("wine64")
    assert wine, "wine is installed by scripts/setup"
    prefix = os.path.join(os.path.dirname(zarvo.WIN_ENGINE), "wineprefix")
    env = zarvo.clean_env({"WINEPREFIX": prefix, "WINEDEBUG": "-all",
                           "DISPLAY": ""})
    cwd = tempfile.mkdtemp(prefix="zarvo-win-")
    proc = subprocess.run([wine, zarvo.WIN_ENGINE, "-d:0", "-a", "-B-"], cwd=cwd,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, env=env, timeout=300)
    out = proc.stdout.decode("latin-1")
    assert proc.returncode == 0, out + proc.stderr.decode("latin-1")
    assert "Zarvo" in out
