"""Pictures, clocks, seeks and sound of a recording, against FFmpeg's
decode of the same H.264 and sound."""
from __future__ import annotations

import hashlib
import subprocess
import threading
import time
import tracemalloc
from datetime import datetime, timedelta, timezone

import numpy as np
import pytest

import conftest
import tavro


def ffmpeg_framemd5(path, pix_fmt="yuv420p"):
    out = subprocess.run([conftest.ffmpeg(), "-v", "error", "-threads", "1", "-i", str(path),
                          "-an", "-f", "framemd5", "-pix_fmt", pix_fmt, "-"],
                         check=True, capture_output=True, text=True).stdout
    return [line.rsplit(",", 1)[1].strip() for line in out.splitlines()
            if line and not line.startswith("#")]


def ffmpeg_raw(path, pix_fmt, w, h, channels):
    raw = subprocess.run([conftest.ffmpeg(), "-v", "error", "-threads", "1", "-i", str(path),
                          "-an", "-f", "rawvideo", "-pix_fmt", pix_fmt, "-"],
                         check=True, capture_output=True).stdout
    return np.frombuffer(raw, np.uint8).reshape(-1, h, w, channels)


@pytest.mark.parametrize("name", ["small", "odd"])
def test_every_picture_equals_ffmpegs_decode(recordings, export, name):
    want = ffmpeg_framemd5(export(name))
    got = []
    with tavro.open(recordings[name]) as rec:
        for f in rec.frames:
            y, u, v = f.yuv
            got.append(hashlib.md5(y.tobytes() + u.tobytes() + v.tobytes()).hexdigest())
    assert len(got) == len(want)
    assert got == want


@pytest.mark.parametrize("name", ["small", "odd"])
def test_rgb_equals_ffmpegs_rgb24_within_one(recordings, export, name):
    with tavro.open(recordings[name]) as rec:
        w, h = rec.size
        want = ffmpeg_raw(export(name), "rgb24", w, h, 3)
        frames = [f.rgb() for f in rec.frames]
    assert len(frames) == len(want)
    for i, (a, b) in enumerate(zip(frames, want)):
        assert a.shape == (h, w, 3) and a.dtype == np.uint8
        diff = np.abs(a.astype(np.int16) - b.astype(np.int16)).max()
        assert diff <= 1, f"picture {i} differs by {diff}"


def test_indices_clocks_and_key_frames(recordings):
    with tavro.open(recordings["small"]) as rec:
        assert len(rec) == 75
        assert rec.duration == pytest.approx(74 * 0.04)
        assert [k.index for k in rec.keyframes] == [0, 25, 50]
        assert rec.header[:4] == b"\x00\x00\x01\xaa" and len(rec.header) == 28
        start = datetime(2023, 11, 14, 22, 13, 20, 250000, tzinfo=timezone.utc)
        frames = list(rec.frames)
    assert [f.index for f in frames] == list(range(75))
    for f in frames:
        assert f.clock == start + timedelta(milliseconds=40 * f.index)
        assert f.clock.tzinfo is timezone.utc
        assert (f.second, f.microsecond) == (1700000000 + (250000 + 40000 * f.index) // 1000000,
                                              (250000 + 40000 * f.index) % 1000000)
        assert f.key == (f.index % 25 == 0)
        assert (f.width, f.height) == (176, 144)


def test_planes_share_one_buffer_and_outlive_the_next_frame(recordings):
    with tavro.open(recordings["small"]) as rec:
        kept = []
        for f in rec.frames:
            y, u, v = f.yuv
            assert y.shape == (144, 176) and u.shape == v.shape == (72, 88)
            assert np.shares_memory(y, f.buffer) and np.shares_memory(v, f.buffer)
            kept.append((f, y.copy()))
        # Every kept frame still holds its own picture, not a later one.
        for f, y_then in kept:
            assert np.array_equal(f.yuv[0], y_then)
        assert len({hashlib.md5(f.buffer.tobytes()).hexdigest() for f, _ in kept}) > 60


SEEKS = [
    ("index", dict(index=0), 0),
    ("index mid gop", dict(index=37), 37),
    ("index on a key frame", dict(index=50), 50),
    ("index last", dict(index=74), 74),
    ("seconds 0", dict(seconds=0), 0),
    ("seconds", dict(seconds=1.0), 25),
    ("seconds between frames", dict(seconds=1.01), 26),
    ("clock datetime", dict(clock=datetime(2023, 11, 14, 22, 13, 21, 490000, tzinfo=timezone.utc)), 31),
    ("clock naive is utc", dict(clock=datetime(2023, 11, 14, 22, 13, 21, 490000)), 31),
    ("clock seconds", dict(clock=1700000000.25 + 2.0), 50),
]


@pytest.mark.parametrize("what,kwargs,index", SEEKS, ids=[s[0] for s in SEEKS])
def test_seek(recordings, what, kwargs, index):
    with tavro.open(recordings["small"]) as rec:
        reference = {f.index: f.buffer.copy() for f in rec.frames}
        frames = list(rec.seek(**kwargs).frames)
    assert frames[0].index == index
    assert [f.index for f in frames] == list(range(index, 75))
    # Decoded from the key frame before: the same pictures as from the start.
    for f in frames[:3]:
        assert np.array_equal(f.buffer, reference[f.index])


@pytest.mark.parametrize("kwargs", [dict(index=75), dict(index=-1), dict(seconds=10),
                                    dict(seconds=-1), dict(clock=1600000000.0)])
def test_seek_outside_the_recording_raises(recordings, kwargs):
    with tavro.open(recordings["small"]) as rec, pytest.raises(tavro.Error):
        rec.seek(**kwargs)


def test_seek_takes_exactly_one_position(recordings):
    with tavro.open(recordings["small"]) as rec, pytest.raises(ValueError):
        rec.seek(index=1, seconds=1)


def test_audio_equals_ffmpegs_decode(recordings, export):
    raw = subprocess.run([conftest.ffmpeg(), "-v", "error", "-i", str(export("small")), "-vn",
                          "-f", "s16le", "-ac", "1", "-ar", "8000", "-"],
                         check=True, capture_output=True).stdout
    want = np.frombuffer(raw, np.int16)
    with tavro.open(recordings["small"]) as rec:
        blocks = list(rec.audio)
    assert len(blocks) == 75
    got = np.concatenate([b.samples for b in blocks])
    assert got.dtype == np.int16
    n = min(len(got), len(want))
    assert n >= len(want) - 320
    assert np.array_equal(got[:n], want[:n])
    start = datetime(2023, 11, 14, 22, 13, 20, 250000, tzinfo=timezone.utc)
    assert [b.clock for b in blocks[:3]] == [start + timedelta(milliseconds=40 * i) for i in range(3)]


def test_a_video_only_recording_has_no_audio(recordings):
    with tavro.open(recordings["video_only"]) as rec:
        assert list(rec.audio) == []
        assert len(list(rec.frames)) == 30


def test_a_slow_consumer_slows_the_decode_and_memory_stays_flat(recordings):
    frame_bytes = 176 * 144 * 3 // 2
    with tavro.open(recordings["small"], queue_size=8) as rec:
        tracemalloc.start()
        ahead = []
        consumed = 0
        it = rec.frames
        for f in it:
            consumed += 1
            time.sleep(0.02)
            ahead.append(rec._pass.delivered - consumed)
            if consumed == 40:
                break
        _, peak = tracemalloc.get_traced_memory()
        tracemalloc.stop()
        del it
    # The callback runs at most the queue (and the one it holds) ahead.
    assert max(ahead) <= 8 + 1
    # Buffers: the queue's, the pool's spares and the frame in hand.
    assert peak < 16 * frame_bytes + 512 * 1024


def test_eight_recordings_read_at_once_from_eight_threads(tmp_path):
    paths = [conftest.synth(tmp_path / f"r{i}.rec", size="176x144", frames=50 + 5 * i,
                            start_second=1700000000 + 1000 * i) for i in range(8)]
    results = [None] * 8

    def read(i):
        with tavro.open(paths[i]) as rec:
            results[i] = [(f.index, f.second, int(f.yuv[0].mean())) for f in rec.frames]

    threads = [threading.Thread(target=read, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=120)
    assert not any(t.is_alive() for t in threads)
    for i, r in enumerate(results):
        assert r is not None, f"thread {i} failed"
        assert [x[0] for x in r] == list(range(50 + 5 * i))
        assert all(x[1] // 1000 == 1700000 + i for x in r)


def test_to_image(recordings):
    with tavro.open(recordings["small"]) as rec:
        f = next(iter(rec.frames))
        img = f.to_image()
        assert img.size == (176, 144) and img.mode == "RGB"
        assert np.array_equal(np.asarray(img), f.rgb())


def test_rgb_into_a_given_array(recordings):
    with tavro.open(recordings["small"]) as rec:
        f = next(iter(rec.frames))
        out = np.zeros((144, 176, 3), np.uint8)
        assert f.rgb(out) is out
        assert np.array_equal(out, f.rgb())
        with pytest.raises(tavro.Error):
            f.rgb(np.zeros((10, 10, 3), np.uint8))
