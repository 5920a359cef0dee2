import zarvo


def test_engine_runs():
    r = zarvo.run([])
    assert r.rc == 0, r
