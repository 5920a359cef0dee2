"""Smoke test of the Windows engine under wine."""
import tempfile

import pytest
import zarvo


@pytest.mark.skipif(not zarvo.win_available(), reason="Windows engine not built")
def test_windows_engine_starts_under_wine():
    r = zarvo.run_wine(["-d:0", "-a", "-B-"], tempfile.mkdtemp(prefix="zarvo-win-"))
    assert r.rc == 0, r
    assert "Zarvo" in r.out
