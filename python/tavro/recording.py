"""A recording read frame by frame through the library, without a window."""
from __future__ import annotations

import os
import queue
import threading
import time
from datetime import datetime, timezone
from typing import Iterator, List, Optional, Union

import numpy as np

from . import _library, _ports
from ._closing import Closing
from ._decode_pass import DECTYPE_AUDIO, DECTYPE_VIDEO, CallbackFailed, DecodePass
from ._index import RecordingIndex, clock_of, read_index
from .errors import Error
from .frame import AudioBlock, Frame

# With no picture for this long the pass looks at where the port is: the
# decode runs as fast as the machine allows, so only a stalled or damaged
# file goes this long without one (generous for a loaded machine).
IDLE_SECONDS = 20.0


class KeyFrame:
    """A key frame of the recording's index."""

    def __init__(self, index: int, second: int, microsecond: int) -> None:
        self.index, self.second, self.microsecond = index, second, microsecond

    @property
    def clock(self) -> datetime:
        return clock_of(self.second, self.microsecond)

    def __repr__(self) -> str:
        return f"KeyFrame(index={self.index}, clock={self.clock.isoformat()})"


class Recording(Closing):
    """A recorded file on a port of its own.

    ``frames`` iterates over the decoded pictures from the position the last
    ``seek`` chose (the start by default); ``audio`` over the sound. One
    iteration runs at a time on a recording: starting another ends the one
    before. Use it as a context manager, or call ``close()``.

    errors: "strict" (a damaged recording raises Error after the pictures
    that could be decoded) or "ignore" (it just ends)."""

    def __init__(self, path: Union[str, os.PathLike], *, queue_size: int = 8,
                 errors: str = "strict", port: Optional[int] = None) -> None:
        if errors not in ("strict", "ignore"):
            raise ValueError("errors must be 'strict' or 'ignore'")
        self.path = os.fspath(path)
        self.queue_size = queue_size
        self.errors = errors
        if not os.path.exists(self.path):
            raise Error(f"{self.path}: no such file")
        try:
            self._index: RecordingIndex = read_index(self.path)
        except (OSError, ValueError) as e:
            raise Error(f"{self.path}: not a readable recording: {e}") from e
        if len(self._index.frame_num) == 0 and len(self._index.audio_second) == 0:
            raise Error(f"{self.path}: not a readable recording: no frames")
        self.port = _ports.take(port)
        self._lock = threading.Lock()
        self._pass: Optional[DecodePass] = None
        self._start_index = 0
        self._closed = False
        if not _library.fn("OpenFile")(self.port, self.path.encode()):
            code = int(_library.fn("GetLastError")(self.port))
            _ports.give_back(self.port)
            self._closed = True
            raise Error(f"{self.path}: the library cannot open it as a recording", self.port, code)

    # ---- what the recording holds ----

    @property
    def header(self) -> bytes:
        """The 28-byte system header."""
        return self._index.header

    @property
    def stream_type(self) -> int:
        """1 video, 2 audio, 3 video and audio."""
        return self._index.stream_type

    def __len__(self) -> int:
        return int(len(self._index.frame_num))

    @property
    def duration(self) -> float:
        """Seconds from the first picture's clock to the last's."""
        t = self._index.times()
        return float(t[-1] - t[0]) if len(t) else 0.0

    @property
    def damaged_bytes(self) -> int:
        """Bytes the header walk had to skip (0 for a sound file)."""
        return self._index.damaged_bytes

    @property
    def keyframes(self) -> List[KeyFrame]:
        idx = self._index
        first = idx.first_frame_num
        return [KeyFrame(int(idx.frame_num[p]) - first, int(idx.second[p]), int(idx.microsecond[p]))
                for p in np.nonzero(idx.key)[0]]

    @property
    def size(self) -> tuple:
        """(width, height) of the first key frame."""
        return next(iter(self._index.sizes.values()), (0, 0))

    # ---- positioning ----

    def seek(self, *, clock: Union[datetime, float, None] = None, index: Optional[int] = None,
             seconds: Optional[float] = None) -> "Recording":
        """Chooses where the next iteration of ``frames`` starts: the first
        picture at or after ``clock`` (a datetime, naive taken as UTC, or
        seconds since 1970), the picture ``index``, or the first picture
        ``seconds`` after the first. Returns the recording."""
        given = [v is not None for v in (clock, index, seconds)]
        if sum(given) != 1:
            raise ValueError("seek takes exactly one of clock=, index=, seconds=")
        idx = self._index
        t = idx.times()
        if index is not None:
            if not 0 <= index < len(self):
                raise Error(f"frame {index} is outside 0..{len(self) - 1}")
            self._start_index = int(index)
            return self
        if clock is not None:
            if isinstance(clock, datetime):
                if clock.tzinfo is None:
                    clock = clock.replace(tzinfo=timezone.utc)
                clock = clock.timestamp()
            target = float(clock)
        else:
            target = float(t[0]) + float(seconds)
        # Half a microsecond of slack: a clock read back from a frame
        # finds that frame.
        at = int(np.searchsorted(t, target - 5e-7))
        if at >= len(t) or target < float(t[0]) - 5e-7:
            raise Error(f"clock {target:.6f} is outside the recording "
                        f"({float(t[0]):.6f} .. {float(t[-1]):.6f})")
        self._start_index = int(idx.frame_num[at]) - idx.first_frame_num
        return self

    # ---- reading ----

    @property
    def frames(self) -> Iterator[Frame]:
        return self._iterate(video=True)

    @property
    def audio(self) -> Iterator[AudioBlock]:
        """The sound blocks from the start, with their clocks."""
        return self._iterate(video=False)

    def _key_before(self, index: int) -> int:
        idx = self._index
        first = idx.first_frame_num
        keys = [int(idx.frame_num[p]) - first for p in np.nonzero(idx.key)[0]]
        before = [k for k in keys if k <= index]
        return before[-1] if before else 0

    def _start(self, video: bool) -> DecodePass:
        self._check_open()
        with self._lock:
            if self._pass is not None:
                self._pass.stop()
            idx = self._index
            first = idx.first_frame_num
            start = self._start_index if video else 0
            audio_at = [0]

            current_frame = _library.fn("GetCurrentFrameNum")

            def describe_video(port, info):
                index = current_frame(port)
                if index < start:
                    return None  # decoded from the key frame before, not wanted
                return (index, info.nWidth, info.nHeight, info.nStamp)

            def describe_audio(port, info):
                # The sound's clocks are matched to its headers by the
                # millisecond stamp the library passes.
                stamp = info.nStamp
                secs, usecs = idx.audio_second, idx.audio_microsecond
                p = audio_at[0]
                while p < len(secs):
                    s = int(secs[p]) * 1000 + int(usecs[p]) // 1000
                    p += 1
                    if s & 0xFFFFFFFF == stamp:
                        audio_at[0] = p
                        return (int(secs[p - 1]), int(usecs[p - 1]), p - 1)
                return None

            dp = DecodePass(self.port, self.queue_size, video, not video, describe_video,
                            describe_audio)
            fn = _library.fn
            fn("Stop")(self.port)
            dp.register()
            if video and start > 0:
                if not fn("SetCurrentFrameNum")(self.port, self._key_before(start)):
                    raise Error(f"cannot go to frame {start}", self.port,
                                int(fn("GetLastError")(self.port)))
            if not fn("Play")(self.port, 0):
                raise Error("cannot start the play thread", self.port, int(fn("GetLastError")(self.port)))
            # The sound thread runs only when asked for; beside the other
            # ports' sound, so no other port's sound is ended.
            if not video and not fn("PlaySoundShare")(self.port):
                raise Error("cannot start the sound thread", self.port, int(fn("GetLastError")(self.port)))
            self._pass = dp
            return dp

    def _iterate(self, video: bool):
        dp = self._start(video)
        idx = self._index
        first = idx.first_frame_num
        last_index = (int(idx.frame_num[-1]) - first) if len(idx.frame_num) else -1
        audio_total = len(idx.audio_second)
        # Python lists: a picture's clock is looked up without numpy's
        # per-call cost (the common file numbers its pictures one by one).
        numbers, seconds = idx.frame_num.tolist(), idx.second.tolist()
        microseconds, keys = idx.microsecond.tolist(), idx.key.tolist()
        n_frames = len(numbers)
        try:
            if video and last_index < 0:
                return
            if not video and audio_total == 0:
                return
            idle_since = time.monotonic()
            while True:
                if dp is not self._pass or self._closed:
                    return  # another iteration took the port
                try:
                    item = dp.queue.get(timeout=0.1)
                except queue.Empty:
                    if time.monotonic() - idle_since < IDLE_SECONDS:
                        continue
                    self._ended_early(video)
                    return
                idle_since = time.monotonic()
                if isinstance(item, CallbackFailed):
                    raise item.exc
                kind, head, data = item
                if kind == DECTYPE_VIDEO:
                    index, w, h, stamp = head
                    pos = index if 0 <= index < n_frames and numbers[index] == first + index \
                        else idx.position_of(index)
                    if pos >= 0:
                        sec, usec, key = seconds[pos], microseconds[pos], keys[pos]
                    else:  # past what the walk saw (a growing file)
                        sec = int(_library.fn("GetPlayedOSDTime")(self.port))
                        usec = ((stamp - sec * 1000) & 0xFFFFFFFF) % 1000 * 1000
                        key = None
                    yield Frame(index, sec, usec, key, w, h, data)
                    if index >= last_index:
                        self._end_of_damaged()
                        return
                elif kind == DECTYPE_AUDIO:
                    sec, usec, n = head
                    yield AudioBlock(sec, usec, data.view(np.int16))
                    if n >= audio_total - 1:
                        self._end_of_damaged()
                        return
        finally:
            with self._lock:
                if self._pass is dp:
                    dp.stop()
                    self._pass = None

    def _end_of_damaged(self) -> None:
        """After the last frame the walk found: a damaged file says so."""
        if self.errors == "strict" and self._index.damaged_bytes:
            raise Error(f"{self.path}: damaged: {self._index.damaged_bytes} bytes could not be read "
                        "as frames (what could be decoded was given)", self.port)

    def _ended_early(self, video: bool) -> None:
        if self.errors == "ignore":
            return
        what = "pictures" if video else "sound blocks"
        damage = f"; {self._index.damaged_bytes} bytes are damaged" if self._index.damaged_bytes else ""
        raise Error(f"{self.path}: the {what} stopped before the end of the recording{damage}",
                    self.port, int(_library.fn("GetLastError")(self.port)))

    # ---- lifetime ----

    def _check_open(self) -> None:
        if self._closed:
            raise Error(f"{self.path}: the recording is closed")

    def close(self) -> None:
        """Stops the port, closes the file and gives the port back."""
        if self._closed:
            return
        with self._lock:
            if self._pass is not None:
                self._pass.stop()
                self._pass = None
            self._closed = True
        _library.fn("CloseFile")(self.port)
        _ports.give_back(self.port)

    def __repr__(self) -> str:
        return f"Recording({self.path!r}, {len(self)} frames, {self.duration:.1f} s, port {self.port})"


def open(path: Union[str, os.PathLike], **options) -> Recording:  # noqa: A001 - tavro.open
    """Opens a recording: ``tavro.open(path)`` -> Recording."""
    return Recording(path, **options)
