"""The frame headers of a recording, read once without decoding.

The library answers a frame's index as it plays; its clock to the
microsecond, whether it is a key frame and the sound's clocks come from the
headers, which this walk reads. A header whose length runs past the end of
the file, or bytes that are not a header, end the clean part of the file:
the walk looks for the next header the way the library resynchronises and
counts what it skipped as damage.
"""
from __future__ import annotations

import mmap
import struct
from dataclasses import dataclass, field
from datetime import datetime, timezone

import numpy as np

SYS_HEAD_LEN = 28
FRAME_HEAD_LEN = 36
SYS_START = b"\x00\x00\x01\xaa"
FRAME_START = b"\x00\x00\x01\xab"
FRAME_TYPE_KEY = 1
FRAME_TYPE_AUDIO = 8
# The library's largest payloads; a longer length is damage.
MAX_VIDEO_PAYLOAD = 2 * 1024 * 1024
MAX_AUDIO_PAYLOAD = 64 * 1024

_FRAME = struct.Struct("<IIIIIIHHII")


def clock_of(second: int, microsecond: int) -> datetime:
    return datetime.fromtimestamp(second + microsecond / 1e6, tz=timezone.utc)


@dataclass
class RecordingIndex:
    header: bytes = b""
    stream_type: int = 0
    # Video frames in file order.
    frame_num: np.ndarray = field(default_factory=lambda: np.zeros(0, np.uint32))
    second: np.ndarray = field(default_factory=lambda: np.zeros(0, np.uint32))
    microsecond: np.ndarray = field(default_factory=lambda: np.zeros(0, np.uint32))
    key: np.ndarray = field(default_factory=lambda: np.zeros(0, bool))
    # Audio frames in file order.
    audio_second: np.ndarray = field(default_factory=lambda: np.zeros(0, np.uint32))
    audio_microsecond: np.ndarray = field(default_factory=lambda: np.zeros(0, np.uint32))
    damaged_bytes: int = 0
    sizes: dict = field(default_factory=dict)  # frame index of a key frame -> (width, height)

    @property
    def first_frame_num(self) -> int:
        return int(self.frame_num[0]) if len(self.frame_num) else 0

    def position_of(self, index: int) -> int:
        """Where the frame with this index is in the video arrays, or -1."""
        want = self.first_frame_num + index
        at = int(np.searchsorted(self.frame_num, want))
        if at < len(self.frame_num) and int(self.frame_num[at]) == want:
            return at
        # Numbers out of order (a damaged file): look through them all.
        hits = np.nonzero(self.frame_num == want)[0]
        return int(hits[0]) if len(hits) else -1

    def times(self) -> np.ndarray:
        """Each video frame's clock in seconds, as float64."""
        return self.second.astype(np.float64) + self.microsecond.astype(np.float64) / 1e6


def _find_next(view: mmap.mmap, start: int) -> int:
    return view.find(FRAME_START, start)


def read_index(path: str) -> RecordingIndex:
    """Reads every frame header of the recording at path. Raises OSError
    when the file cannot be read and ValueError when it has no system
    header."""
    with open(path, "rb") as f:
        size = f.seek(0, 2)
        if size < SYS_HEAD_LEN:
            raise ValueError(f"{size} bytes: too short for a recording's 28-byte header")
        view = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
    try:
        start = view.find(SYS_START, 0, min(size, 1 << 20))
        if start < 0:
            raise ValueError("no recording header (00 00 01 AA) at its start")
        idx = RecordingIndex(header=bytes(view[start:start + SYS_HEAD_LEN]))
        idx.stream_type = struct.unpack_from("<I", idx.header, 4)[0]
        nums, secs, usecs, keys = [], [], [], []
        asecs, ausecs = [], []
        pos = start + SYS_HEAD_LEN
        damaged = 0
        unpack = _FRAME.unpack_from
        while pos + FRAME_HEAD_LEN <= size:
            (code, ftype, num, sec, usec, length, w, h, _, _) = unpack(view, pos)
            limit = MAX_AUDIO_PAYLOAD if ftype == FRAME_TYPE_AUDIO else MAX_VIDEO_PAYLOAD
            end = pos + FRAME_HEAD_LEN + length
            if code != 0xAB010000 or length > limit or end > size:
                nxt = _find_next(view, pos + 1)
                if nxt < 0:
                    damaged += size - pos
                    break
                damaged += nxt - pos
                pos = nxt
                continue
            if ftype == FRAME_TYPE_AUDIO:
                asecs.append(sec)
                ausecs.append(usec)
            else:
                if ftype == FRAME_TYPE_KEY:
                    idx.sizes[len(nums)] = (w, h)
                nums.append(num)
                secs.append(sec)
                usecs.append(usec)
                keys.append(ftype == FRAME_TYPE_KEY)
            pos = end
        damaged += max(0, size - pos) if pos < size and pos + FRAME_HEAD_LEN > size else 0
        idx.frame_num = np.array(nums, np.uint32)
        idx.second = np.array(secs, np.uint32)
        idx.microsecond = np.array(usecs, np.uint32)
        idx.key = np.array(keys, bool)
        idx.audio_second = np.array(asecs, np.uint32)
        idx.audio_microsecond = np.array(ausecs, np.uint32)
        idx.damaged_bytes = damaged
        # Key-frame sizes by frame index rather than by position.
        idx.sizes = {int(idx.frame_num[p]) - idx.first_frame_num: s for p, s in idx.sizes.items()}
        return idx
    finally:
        view.close()


class HeaderParser:
    """Follows the frame headers of a stream pushed in pieces cut anywhere."""

    def __init__(self) -> None:
        self._pending = bytearray()
        self._need_sys = True
        self.video: list[tuple[int, int, int, bool]] = []  # (frame_num, second, us, key)

    def feed(self, data: bytes) -> None:
        buf = self._pending
        buf += data
        pos = 0
        if self._need_sys:
            if len(buf) < SYS_HEAD_LEN:
                return
            pos = SYS_HEAD_LEN if buf[:4] == SYS_START else 0
            self._need_sys = False
        while len(buf) - pos >= FRAME_HEAD_LEN:
            (code, ftype, num, sec, usec, length, _, _, _, _) = _FRAME.unpack_from(buf, pos)
            if code != 0xAB010000:
                nxt = buf.find(FRAME_START, pos + 1)
                pos = nxt if nxt >= 0 else len(buf) - 3
                continue
            if len(buf) - pos < FRAME_HEAD_LEN + length:
                break
            if ftype != FRAME_TYPE_AUDIO:
                self.video.append((num, sec, usec, ftype == FRAME_TYPE_KEY))
            pos += FRAME_HEAD_LEN + length
        del buf[:pos]
