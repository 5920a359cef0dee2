"""Smoke test of the Windows engine under wine."""

import pytest
import zarvo


@pytest.mark.skipif(not zarvo.win_available(), reason="Windows engine not built")
def test_windows_engine_starts_under_wine(tmp_path):
    r = zarvo.run_wine(["-d:0", "-a", "-B-"], str(tmp_path))
    assert r.rc == 0, r
    assert "Zarvo" in r.out
