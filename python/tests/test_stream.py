"""A live stream pushed in random pieces gives every picture."""
from __future__ import annotations

import os
import random
import socket
import threading

import numpy as np
import pytest

import tavro


def reference(path):
    with tavro.open(path) as rec:
        return [(f.index, f.second, f.microsecond, f.buffer.copy()) for f in rec.frames]


@pytest.mark.parametrize("seed", [1, 2])
def test_random_pieces_give_every_picture(recordings, seed):
    want = reference(recordings["small"])
    data = recordings["small"].read_bytes()
    rng = random.Random(seed)
    with tavro.Stream(header=data[:28]) as stream:
        def push():
            pos = 28
            while pos < len(data):
                n = rng.choice([1, 7, 35, 36, 37, 500, 4096, 30000])
                stream.push(data[pos:pos + n])
                pos += n
            stream.end()
        t = threading.Thread(target=push)
        t.start()
        got = [(f.index, f.second, f.microsecond, f.buffer.copy()) for f in stream.frames]
        t.join(30)
    assert [g[:3] for g in got] == [w[:3] for w in want]
    for g, w in zip(got, want):
        assert np.array_equal(g[3], w[3]), f"picture {g[0]}"


def test_read_from_a_socket(recordings):
    data = recordings["small"].read_bytes()
    a, b = socket.socketpair()

    def send():
        a.sendall(data[28:])
        a.close()
    threading.Thread(target=send).start()
    with tavro.Stream(header=data[:28]) as stream:
        stream.read_from(b)
        assert len(list(stream.frames)) == 75
    b.close()


def test_read_from_a_pipe(recordings):
    data = recordings["small"].read_bytes()
    r, w = os.pipe()

    def send():
        with os.fdopen(w, "wb") as out:
            out.write(data[28:])
    threading.Thread(target=send).start()
    with os.fdopen(r, "rb") as pipe, tavro.Stream(header=data[:28]) as stream:
        stream.read_from(pipe)
        frames = list(stream.frames)
    assert [f.index for f in frames] == list(range(75))


def test_pushing_to_a_closed_stream_raises():
    stream = tavro.Stream()
    stream.close()
    with pytest.raises(tavro.Error, match="closed"):
        stream.push(b"\x00" * 100)


def test_a_bad_header_raises():
    with pytest.raises(tavro.Error, match="28 bytes"):
        tavro.Stream(header=b"\x01\x02")
