"""Ports played in step: Player.sync_group and Player.sync_clock."""
from __future__ import annotations

import json
import os
import subprocess
import sys

import pytest

import conftest
import tavro

pytestmark = pytest.mark.skipif(not tavro._library.has("SetSyncGroup"),
                                reason="the library has no sync groups")

# Two cameras of one recorder: A at 25 fps from 1700000000.0, B at 30 fps
# from 1700000001.31 (its pictures fall between A's).
A_START, B_START = 1700000000.0, 1700000001.31


@pytest.fixture(scope="module")
def cameras(tmp_path_factory):
    d = tmp_path_factory.mktemp("cameras")
    a = conftest.synth(d / "a.rec", size="176x144", fps=25, duration=6, stream_type=1, audio="none",
                       start_second=1700000000, start_microsecond=0)
    b = conftest.synth(d / "b.rec", size="176x144", fps=30, duration=5, stream_type=1, audio="none",
                       start_second=1700000001, start_microsecond=310000)
    return a, b


def test_group_number_and_clock_without_play(recordings):
    with tavro.Player() as p:
        assert p.sync_group == 0
        assert p.sync_clock is None  # in no group
        p.open(recordings["small"])
        p.sync_group = 16
        assert p.sync_group == 16
        assert p.sync_clock is None  # no member has played: the clock has not started
        p.sync_group = 3
        assert p.sync_group == 3
        p.sync_group = 0
        assert p.sync_group == 0


@pytest.mark.parametrize("bad", [17, -1, 100, 2.0, True, "1"])
def test_a_group_outside_1_to_16_is_refused(recordings, bad):
    with tavro.Player() as p:
        p.open(recordings["small"])
        p.sync_group = 4
        with pytest.raises(tavro.Error, match="sync group"):
            p.sync_group = bad
        assert p.sync_group == 4  # unchanged


def test_the_library_refuses_group_17_too(recordings):
    # The package's own check aside: the export gives its failure value.
    with tavro.Player() as p:
        p.open(recordings["small"])
        assert tavro._library.fn("SetSyncGroup")(p.port, 17) == 0
        assert tavro._library.fn("SetSyncGroup")(p.port, -1) == 0
        assert p.sync_group == 0


def test_a_stream_port_cannot_join_and_opening_one_leaves_the_group(recordings):
    header = recordings["small"].read_bytes()[:28]
    with tavro.Player() as p:
        p.sync_group = 2  # a port with nothing open may join
        assert p.sync_group == 2
        p.open_stream(header)
        assert p.sync_group == 0
        with pytest.raises(tavro.Error, match="joining sync group 2"):
            p.sync_group = 2
        assert p.sync_group == 0
        assert p.sync_clock is None


def test_a_closed_player_gives_its_port_back_out_of_any_group(recordings):
    with tavro.Player(port=61) as p:
        p.open(recordings["small"])
        p.sync_group = 9
    with tavro.Player(port=61) as p:
        assert p.sync_group == 0


# Run in a child: the windows are on the child's display. It prints, after
# each seek, what both players and the group's clock say.
GROUP_CHILD = r"""
import json, sys, time, tkinter as tk, tavro

def wait_for(cond, seconds=60.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if cond():
            return True
        time.sleep(0.01)
    return cond()

def stamp(dt):
    return None if dt is None else round(dt.timestamp(), 6)

root = tk.Tk()
frames = [tk.Frame(root, width=176, height=144) for _ in range(2)]
for f in frames:
    f.pack(side="left")
root.update()
a, b = tavro.Player(), tavro.Player()
players = {"a": a, "b": b}
a.open(sys.argv[1]); b.open(sys.argv[2])
a.sync_group = b.sync_group = 5
out = {"before_play": stamp(a.sync_clock)}
a.play(frames[0].winfo_id()); b.play(frames[1].winfo_id())
wait_for(lambda: a.sync_clock is not None)
out["started"] = stamp(a.sync_clock)
a.pause()
out["seeks"] = []
for who, index, other, want in json.loads(sys.argv[3]):
    players[who].seek(index=index)
    ok = wait_for(lambda: players[who].frame == index and players[other].frame == want)
    time.sleep(0.2)  # paused: nothing may move on from here
    out["seeks"].append({"settled": ok, "frames": [a.frame, b.frame],
                         "clock": stamp(a.sync_clock), "clock_b": stamp(b.sync_clock),
                         "shown": [stamp(a.clock), stamp(b.clock)]})
# Played on for a while and paused through the other member: both stop on
# their pictures at or before the clock where it stopped.
b.seek(index=30)
a.resume()
time.sleep(1.5)
b.pause()
time.sleep(0.3)
out["played"] = {"clock": stamp(a.sync_clock), "shown": [stamp(a.clock), stamp(b.clock)],
                 "frames": [a.frame, b.frame]}
time.sleep(0.3)
out["played"]["later"] = [a.frame, b.frame]
a.close(); b.close()
print(json.dumps(out))
"""

# (member seeked, its frame index, the other member, the other's frame:
# its latest picture at or before the clock, its first before its start).
SEEKS = [
    ("a", 60, "b", 32),   # clock 1700000002.4: B's 32nd picture (1700000002.3767)
    ("b", 0, "a", 32),    # clock 1700000001.31: A's 32nd (1700000001.28)
    ("a", 10, "b", 0),    # clock 1700000000.4, before B's recording
    ("b", 90, "a", 107),  # clock 1700000004.31: A's 107th (1700000004.28)
    ("a", 149, "b", 139),  # A's last picture, 1700000005.96: B's 139th (1700000005.9433)
    ("b", 149, "a", 149),  # B's last, 1700000006.2767, after A's end: A stays on its last
]
LAST = {"a": 149, "b": 149}


def test_a_seek_on_one_member_moves_the_other_to_the_clock(cameras, x_display):
    pytest.importorskip("tkinter")
    a, b = cameras
    run = subprocess.run([sys.executable, "-c", GROUP_CHILD, str(a), str(b), json.dumps(SEEKS)],
                         env=dict(os.environ, DISPLAY=x_display), capture_output=True, text=True,
                         timeout=300)
    assert run.returncode == 0, run.stderr
    out = json.loads(run.stdout.strip().splitlines()[-1])
    assert out["before_play"] is None
    # The clock starts at the earliest first picture of the members: A's.
    assert out["started"] >= A_START
    for (who, index, other, want), got in zip(SEEKS, out["seeks"]):
        case = f"{who} to {index}: {got}"
        frame = {"a": 0, "b": 1}
        start = {"a": A_START, "b": B_START}
        fps = {"a": 25, "b": 30}
        assert got["settled"], case
        assert got["frames"][frame[who]] == index, case
        assert got["frames"][frame[other]] == want, case
        # The group's clock is the stamp of the picture the seek named, the
        # same through either member.
        assert got["clock"] == pytest.approx(start[who] + index / fps[who], abs=2e-6), case
        assert got["clock_b"] == got["clock"], case
        # The other shows its picture at or before the clock, the next one
        # after it (or its first, for a clock before its recording).
        shown = got["shown"][frame[other]]
        assert shown == pytest.approx(start[other] + want / fps[other], abs=2e-6), case
        if got["clock"] >= start[other]:
            assert shown <= got["clock"], case
            if want < LAST[other]:
                assert got["clock"] < shown + 1 / fps[other], case
    # After play: the clock moved on from B's picture 30, and paused
    # through B it holds both members where they are.
    played = out["played"]
    assert played["clock"] > B_START + 30 / 30, played
    assert played["later"] == played["frames"], played
    for shown, fps in zip(played["shown"], (25, 30)):
        assert shown <= played["clock"] < shown + 1 / fps + 2e-6, played
