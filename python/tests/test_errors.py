"""Bad input raises tavro.Error with the reason; nothing crashes."""
from __future__ import annotations

import pytest

import conftest
import tavro
from tavro import _library, _ports


def test_a_missing_file(tmp_path):
    with pytest.raises(tavro.Error, match="no such file"):
        tavro.open(tmp_path / "absent.rec")
    assert _ports.in_use() == 0


@pytest.mark.parametrize("content", [b"", b"\x00" * 10, b"not a recording at all" * 100,
                                     b"\x00\x00\x01\xaa" + b"\x00" * 24])
def test_a_file_that_is_no_recording(tmp_path, content):
    path = tmp_path / "bad.rec"
    path.write_bytes(content)
    with pytest.raises(tavro.Error, match="recording") as e:
        tavro.open(path)
    assert e.value.reason
    assert _ports.in_use() == 0


@pytest.mark.parametrize("damage", [dict(cut_last=10), dict(foreign_bytes=100, foreign_every=7)])
def test_a_damaged_recording_yields_what_decodes_then_raises(tmp_path, damage):
    path = conftest.synth(tmp_path / "damaged.rec", size="176x144", frames=50, **damage)
    got = []
    with tavro.open(path) as rec, pytest.raises(tavro.Error, match="damaged"):
        for f in rec.frames:
            got.append(f.index)
    assert got == list(range(50))
    with tavro.open(path, errors="ignore") as rec:
        assert [f.index for f in rec.frames] == list(range(50))


def test_a_file_cut_in_the_middle(tmp_path, recordings):
    data = recordings["small"].read_bytes()
    path = tmp_path / "cut.rec"
    path.write_bytes(data[: len(data) // 2])
    with tavro.open(path, errors="ignore") as rec:
        n = len(rec)
        frames = [f.index for f in rec.frames]
    assert 0 < n < 75
    assert frames == list(range(n))


def test_an_exception_in_the_callback_is_raised_in_the_consumer(recordings, monkeypatch):
    real = _library.fn

    def failing(name):
        if name == "GetCurrentFrameNum":
            def boom(port):
                raise RuntimeError("callback failed")
            return boom
        return real(name)

    with tavro.open(recordings["small"]) as rec:
        monkeypatch.setattr("tavro.recording._library.fn", failing)
        with pytest.raises(RuntimeError, match="callback failed"):
            list(rec.frames)
        monkeypatch.setattr("tavro.recording._library.fn", real)
        # The port is usable again afterwards.
        assert len(list(rec.frames)) == 75


def test_ports_run_out_with_a_clear_error(recordings):
    held = [tavro.Player() for _ in range(tavro.PORT_COUNT - _ports.in_use())]
    try:
        with pytest.raises(tavro.Error, match="all 64 ports"):
            tavro.open(recordings["small"])
    finally:
        for p in held:
            p.close()
    assert _ports.in_use() == 0


def test_a_closed_recording_raises(recordings):
    rec = tavro.open(recordings["small"])
    rec.close()
    with pytest.raises(tavro.Error, match="closed"):
        list(rec.frames)


def test_error_carries_the_ports_last_error():
    e = tavro.Error("it failed", port=3, code=0)
    assert e.port == 3 and e.code == 0 and e.code_name == "TAVRO_ERROR_NONE"
    assert "port 3" in str(e)


def test_rgb_of_an_odd_size_raises():
    import numpy as np
    with pytest.raises(tavro.Error, match="even"):
        tavro.yv12_to_rgb(np.zeros(15 * 8 * 3 // 2 + 8, np.uint8), 15, 8)
