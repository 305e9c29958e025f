"""The examples do their work on recordings made for them."""
from __future__ import annotations

import csv
import subprocess
import sys
from datetime import datetime, timezone

import pytest

import conftest
import tavro

EXAMPLES = conftest.HERE.parent / "examples"
T0 = datetime.fromtimestamp(1700000000, tz=timezone.utc)


def seconds_of(iso: str) -> float:
    return (datetime.fromisoformat(iso) - T0).total_seconds()


def test_motion_finds_where_the_picture_changes(tmp_path):
    rec = conftest.motion_recording(tmp_path / "box.rec", boxes=((2, 4),))
    out = tmp_path / "events.csv"
    subprocess.run([sys.executable, str(EXAMPLES / "motion.py"), str(rec), "-o", str(out)], check=True)
    rows = list(csv.DictReader(out.open()))
    starts = [seconds_of(r["start"]) for r in rows]
    # The box appears at 2 s and goes at 4 s: two events, one picture each
    # (allow a picture either way for the filter's frame rounding).
    assert len(rows) == 2, rows
    assert starts[0] == pytest.approx(2.0, abs=0.081)
    assert starts[1] == pytest.approx(4.0, abs=0.081)
    assert all(float(r["peak_area"]) > 0.05 for r in rows)


def test_motion_thresholds_are_options(tmp_path):
    import motion
    rec = conftest.motion_recording(tmp_path / "box.rec", boxes=((1, 3),), duration=4)
    with tavro.open(rec) as r:
        assert len(motion.motion_events(r)) == 2
        # The box covers about 12% of the blocks: asking for more finds nothing.
        assert motion.motion_events(r, area=0.5) == []
        assert motion.motion_events(r, threshold=250) == []


def test_keyframes_example(recordings):
    out = subprocess.run([sys.executable, str(EXAMPLES / "keyframes.py"), str(recordings["small"])],
                         check=True, capture_output=True, text=True).stdout.splitlines()
    assert len(out) == 3
    assert out[0].split()[:2] == ["0", "2023-11-14T22:13:20.250000+00:00"]


def test_snapshot_example(recordings, tmp_path):
    from PIL import Image
    png = tmp_path / "at.png"
    subprocess.run([sys.executable, str(EXAMPLES / "snapshot.py"), str(recordings["small"]),
                    "2023-11-14T22:13:21.250000+00:00", str(png)], check=True)
    img = Image.open(png)
    assert img.size == (176, 144)
    with tavro.open(recordings["small"]) as rec:
        want = next(iter(rec.seek(index=25).frames)).rgb()
    import numpy as np
    assert np.array_equal(np.asarray(img.convert("RGB")), want)


def test_play_in_a_tk_window(recordings, x_display):
    pytest.importorskip("tkinter")
    import os
    env = dict(os.environ, DISPLAY=x_display)
    out = subprocess.run([sys.executable, str(EXAMPLES / "play_tk.py"), str(recordings["small"])],
                         check=True, capture_output=True, text=True, env=env, timeout=120).stdout
    # Normal speed: the 3 s recording plays to its end and the window closes.
    assert "played to picture 74 of 75" in out
