"""Ports as objects: controls and Python callables as callbacks."""
from __future__ import annotations

import threading
import time

import pytest

import tavro
from tavro import _ports


def wait_for(cond, seconds=30.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if cond():
            return True
        time.sleep(0.01)
    return cond()


def test_decode_callback_as_a_python_callable(recordings):
    got = []
    done = threading.Event()

    def on_decoded(kind, data, info):
        if kind == "video":
            got.append((info["width"], info["height"], data.size))
            if len(got) == 75:
                done.set()

    with tavro.Player() as p:
        p.open(recordings["small"])
        assert p.total_frames == 74
        p.on_decoded(on_decoded)
        p.play()
        assert done.wait(60)
    assert got[0] == (176, 144, 176 * 144 * 3 // 2)


def test_speed_pause_step_and_seek(recordings):
    with tavro.Player() as p:
        p.open(recordings["small"])
        p.speed = 2
        assert p.speed == 2
        with pytest.raises(tavro.Error):
            p.speed = 5
        p.speed = 0
        p.on_decoded(lambda kind, data, info: None)
        p.play()
        p.pause()
        p.seek(index=50)
        assert wait_for(lambda: p.frame == 50)
        p.step()
        assert wait_for(lambda: p.frame == 51)
        p.step_back()
        assert wait_for(lambda: p.frame == 50)
        p.seek(ms=1000)
        assert wait_for(lambda: p.frame == 25)


def test_a_callback_that_raises_is_raised_by_the_next_call(recordings):
    def on_decoded(kind, data, info):
        raise ValueError("from the callback")

    p = tavro.Player()
    p.open(recordings["small"])
    p.on_decoded(on_decoded)
    p.play()
    assert wait_for(lambda: p._callback_error is not None)
    with pytest.raises(tavro.Error, match="ValueError"):
        p.pause()
    p.close()
    assert _ports.in_use() == 0


def test_failures_raise_with_the_port(tmp_path):
    with tavro.Player() as p:
        with pytest.raises(tavro.Error, match="no such file"):
            p.open(tmp_path / "absent.rec")
        bad = tmp_path / "bad.rec"
        bad.write_bytes(b"x" * 100)
        with pytest.raises(tavro.Error) as e:
            p.open(bad)
        assert e.value.port == p.port
        with pytest.raises(tavro.Error):
            p.push(b"\x00" * 40)  # no stream open


def test_the_port_asked_for_and_its_reuse():
    with tavro.Player(port=63) as p:
        assert p.port == 63
        with pytest.raises(tavro.Error, match="in use"):
            tavro.Player(port=63)
    with tavro.Player(port=63):
        pass
    with pytest.raises(tavro.Error, match="outside"):
        tavro.Player(port=64)


def test_seek_by_the_recorders_clock_and_read_it_back(recordings):
    from datetime import datetime, timezone
    if not tavro._library.has("SetPlayedClock"):
        pytest.skip("the library has no clock seek")
    with tavro.Player() as p:
        p.open(recordings["small"])
        p.on_decoded(lambda kind, data, info: None)
        assert p.clock is None  # no play thread yet
        p.play()
        p.pause()
        # Between pictures 31 and 32: the one at or before the clock.
        p.seek(clock=datetime(2023, 11, 14, 22, 13, 21, 500000, tzinfo=timezone.utc))
        assert wait_for(lambda: p.frame == 31)
        p.seek(clock=1700000000.25 + 2.0)
        assert wait_for(lambda: p.frame == 50)
        p.step()
        assert wait_for(lambda: p.clock == datetime(2023, 11, 14, 22, 13, 22, 290000, tzinfo=timezone.utc))


def test_play_direction(recordings):
    if not tavro._library.has("SetPlayDirection"):
        pytest.skip("the library has no play direction")
    with tavro.Player() as p:
        p.open(recordings["small"])
        assert p.direction == 1
        p.on_decoded(lambda kind, data, info: None)
        p.play()
        p.pause()
        p.seek(index=40)
        assert wait_for(lambda: p.frame == 40)
        p.direction = -1
        assert p.direction == -1
        p.resume()
        assert wait_for(lambda: p.frame < 35)
        with pytest.raises(tavro.Error):
            p.direction = 2


def test_stream_recording_and_its_state(recordings, tmp_path):
    data = recordings["small"].read_bytes()
    out = tmp_path / "copy.rec"
    with tavro.Player() as p:
        p.open_stream(data[:28])
        p.start_record(out)
        for pos in range(28, 28 + 20000, 4000):
            p.push(data[pos:pos + 4000])
        if tavro._library.has("GetRecordState"):
            state = p.record_state
            assert state["recording"] and state["error"] == 0
            assert state["bytes_written"] <= state["bytes_offered"]
        p.stop_record()
    assert out.read_bytes() == data[:28 + 20000]


def test_snapshot_of_a_picture_shown_in_a_window(recordings, x_display, tmp_path):
    import os
    import subprocess
    import sys
    # The window and the player in a child: the display is the child's.
    code = (
        "import sys, tkinter as tk, tavro\n"
        "root = tk.Tk(); f = tk.Frame(root, width=176, height=144); f.pack(); root.update()\n"
        "p = tavro.Player(); p.open(sys.argv[1]); p.play(f.winfo_id())\n"
        "p.snapshot(sys.argv[2], timeout=60); p.close()\n")
    pytest.importorskip("tkinter")
    out = tmp_path / "shot.bmp"
    subprocess.run([sys.executable, "-c", code, str(recordings["small"]), str(out)], check=True,
                   env=dict(os.environ, DISPLAY=x_display), timeout=120)
    from PIL import Image
    assert Image.open(out).size == (176, 144)
