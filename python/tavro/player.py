"""A port as an object: every control of the library's players."""
from __future__ import annotations

import ctypes
import os
import threading
from datetime import datetime, timezone
from typing import Callable, Optional, Tuple, Union

import numpy as np

from . import _library, _ports, _prototypes
from ._closing import Closing
from ._decode_pass import DECTYPE_AUDIO, DECTYPE_VIDEO
from ._index import clock_of
from .errors import Error, check

SPEED_MIN, SPEED_MAX = -4, 4
SYNC_GROUPS = 16  # groups of ports played in step: 1 .. 16


def _split_clock(clock: Union[datetime, float]) -> Tuple[int, int]:
    if isinstance(clock, datetime):
        if clock.tzinfo is None:
            clock = clock.replace(tzinfo=timezone.utc)
        delta = clock - datetime(1970, 1, 1, tzinfo=timezone.utc)
        return delta.days * 86400 + delta.seconds, delta.microseconds
    second = int(clock // 1)
    microsecond = int(round((clock - second) * 1e6))
    if microsecond == 1000000:
        second, microsecond = second + 1, 0
    return second, microsecond


class Player(Closing):
    """One port: ``open`` a recording (or ``open_stream``), ``play`` it in an
    X11 window, pause, change speed, step, seek, play in step with other
    ports on the recorders' clock (``sync_group``), take snapshots, and get
    decoded pictures through Python callables. Takes a free port when
    ``port`` is None. A failed call raises Error; an exception raised by a
    callback is kept and raised by the next call on the player (and by
    ``close``)."""

    def __init__(self, port: Optional[int] = None) -> None:
        self.port = _ports.take(port)
        self._closed = False
        self._callback_error: Optional[BaseException] = None
        self._c_callbacks: dict = {}  # kept referenced while the library may call them
        self._snapshot_lock = threading.Lock()

    # ---- helpers ----

    def _call(self, name: str, *args, what: Optional[str] = None):
        self._raise_kept()
        if self._closed:
            raise Error("the player is closed", self.port)
        return check(_library.fn(name)(self.port, *args), what or name, self.port)

    def _raise_kept(self) -> None:
        if self._callback_error is not None:
            e, self._callback_error = self._callback_error, None
            raise Error(f"a callback raised {type(e).__name__}: {e}", self.port) from e

    def _guarded(self, fn: Callable) -> Callable:
        """fn as the library may call it: an exception is kept for the
        caller's thread and fn is not called again (it is taken as broken;
        register it again to go on)."""
        failed = []

        def run(*args):
            if failed:
                return
            try:
                fn(*args)
            except BaseException as e:  # noqa: BLE001 - kept for the caller's thread
                failed.append(e)
                self._callback_error = e
        return run

    # ---- opening ----

    def open(self, path: Union[str, os.PathLike]) -> "Player":
        path = os.fspath(path)
        if not os.path.exists(path):
            raise Error(f"{path}: no such file", self.port)
        self._call("OpenFile", path.encode(), what=f"opening {path}")
        return self

    def open_stream(self, header: bytes, mode: int = 1) -> "Player":
        """Opens a live stream with its 28-byte system header; mode 1 plays
        by the frames' clocks, 2 by the length of the queue (no speed or
        step control)."""
        self._call("OpenStream", bytes(header), len(header), 500_000, what="opening the stream")
        _library.fn("SetStreamOpenMode")(self.port, mode)
        return self

    def push(self, data: bytes) -> None:
        """Pushes stream bytes (at least 36 at a time); Error when the
        buffer is full or no stream is open."""
        self._call("InputData", bytes(data), len(data), what="pushing stream bytes")

    # ---- playing ----

    def play(self, window_id: int = 0) -> None:
        """Plays into the X11 window (0: no window, for decode callbacks)."""
        self._call("Play", window_id)

    def stop(self) -> None:
        self._call("Stop")

    def pause(self, paused: bool = True) -> None:
        self._call("Pause", 1 if paused else 0)

    def resume(self) -> None:
        self.pause(False)

    @property
    def speed(self) -> int:
        """Speed level, -4 (slowest) to 4 (fastest), 0 normal."""
        value = ctypes.c_int32()
        self._call("GetPlaySpeed", ctypes.byref(value))
        return value.value

    @speed.setter
    def speed(self, level: int) -> None:
        if not SPEED_MIN <= level <= SPEED_MAX:
            raise Error(f"speed level {level} is outside {SPEED_MIN}..{SPEED_MAX}", self.port)
        self._call("SetPlaySpeed", level)

    def step(self) -> None:
        """The next picture, then paused."""
        self._call("OneByOne")

    def step_back(self) -> None:
        """The previous picture of a recording, then paused."""
        self._call("OneByOneBack")

    def seek(self, *, index: Optional[int] = None, ms: Optional[int] = None,
             seconds: Optional[float] = None, position: Optional[float] = None,
             clock: Union[datetime, float, None] = None) -> None:
        """Goes to a frame index, a time from the first key frame (ms or
        seconds), a relative position 0.0 .. 1.0, or the recorder's clock
        (a datetime, naive taken as UTC, or seconds since 1970: the picture
        with the latest clock at or before it)."""
        given = [v is not None for v in (index, ms, seconds, position, clock)]
        if sum(given) != 1:
            raise ValueError("seek takes exactly one of index=, ms=, seconds=, position=, clock=")
        if clock is not None:
            self._need("SetPlayedClock")
            second, microsecond = _split_clock(clock)
            self._call("SetPlayedClock", second, microsecond)
        elif index is not None:
            self._call("SetCurrentFrameNum", index)
        elif position is not None:
            self._call("SetPlayPos", position)
        else:
            self._call("SetPlayedTimeEx", int(ms if ms is not None else round(seconds * 1000)))

    @property
    def frame(self) -> int:
        """Index of the current picture."""
        self._raise_kept()
        return int(_library.fn("GetCurrentFrameNum")(self.port))

    @property
    def clock(self) -> Optional[datetime]:
        """The recorder's clock of the picture shown or delivered last (UTC),
        None before the first picture or without a play thread."""
        self._need("GetPlayedClock")
        self._raise_kept()
        second, microsecond = ctypes.c_uint32(), ctypes.c_uint32()
        if not _library.fn("GetPlayedClock")(self.port, ctypes.byref(second), ctypes.byref(microsecond)):
            return None
        return clock_of(second.value, microsecond.value)

    def _need(self, export: str) -> None:
        if not _library.has(export):
            raise Error(f"the loaded library ({_library.path}) has no TAVRO_MP4Play_{export}: "
                        "it is older than this package", self.port)

    @property
    def direction(self) -> int:
        """Play direction of a recording: 1 forward, -1 backward (picture by
        picture, at the speed level's pace)."""
        self._need("GetPlayDirection")
        value = ctypes.c_int32()
        self._call("GetPlayDirection", ctypes.byref(value))
        return value.value

    @direction.setter
    def direction(self, direction: int) -> None:
        self._need("SetPlayDirection")
        if direction not in (1, -1):
            raise Error(f"direction {direction}: 1 forward or -1 backward", self.port)
        self._call("SetPlayDirection", direction)

    # ---- playing in step ----

    @property
    def sync_group(self) -> int:
        """The group of ports played in step that this port is in, 1 to
        SYNC_GROUPS, 0 for none. Members of a group show, at every moment,
        their picture with the latest clock at or before the group's one
        clock (``sync_clock``): pause, speed, steps, direction and every
        seek on any member act on the whole group. Recordings only: a port
        open on a stream cannot join (Error), and opening a stream takes
        the port out of its group. Setting 0 takes the port out; it plays
        on from where it is."""
        self._need("GetSyncGroup")
        value = ctypes.c_int32()
        self._call("GetSyncGroup", ctypes.byref(value))
        return value.value

    @sync_group.setter
    def sync_group(self, group: int) -> None:
        self._need("SetSyncGroup")
        if isinstance(group, bool) or not isinstance(group, int) or not 0 <= group <= SYNC_GROUPS:
            raise Error(f"sync group {group!r}: 1 to {SYNC_GROUPS}, or 0 for none", self.port)
        self._call("SetSyncGroup", group, what=f"joining sync group {group}" if group else "leaving the sync group")

    @property
    def sync_clock(self) -> Optional[datetime]:
        """The clock of the port's group on the recorder's time (UTC), as
        ``clock`` gives a picture's: None when the port is in no group or
        the group's clock has not started (no member has played yet)."""
        self._need("GetSyncClock")
        self._raise_kept()
        second, microsecond = ctypes.c_uint32(), ctypes.c_uint32()
        if not _library.fn("GetSyncClock")(self.port, ctypes.byref(second), ctypes.byref(microsecond)):
            return None
        return clock_of(second.value, microsecond.value)

    # ---- stream recording ----

    def start_record(self, path: Union[str, os.PathLike]) -> None:
        """Records the pushed stream to a new file."""
        self._call("StartRecord", os.fspath(path).encode(), what=f"recording to {path}")

    def stop_record(self) -> None:
        self._call("StopRecord")

    @property
    def record_state(self) -> dict:
        """How the stream recording goes: bytes_offered, bytes_written,
        error (the errno that ended it early, else 0) and recording."""
        self._need("GetRecordState")
        state = _prototypes.TavroRecordState()
        self._call("GetRecordState", ctypes.byref(state))
        return {"bytes_offered": int(state.nBytesOffered), "bytes_written": int(state.nBytesWritten),
                "error": int(state.nError), "recording": bool(state.bRecording)}

    @property
    def total_frames(self) -> int:
        return int(_library.fn("GetFileTotalFrames")(self.port))

    @property
    def played_ms(self) -> int:
        return int(_library.fn("GetPlayedTimeEx")(self.port))

    @property
    def position(self) -> float:
        return float(_library.fn("GetPlayPos")(self.port))

    @property
    def clock_second(self) -> int:
        """The recorder's clock (seconds) of the current picture."""
        return int(_library.fn("GetPlayedOSDTime")(self.port))

    @property
    def picture_size(self) -> tuple:
        w, h = ctypes.c_int32(), ctypes.c_int32()
        self._call("GetPictureSize", ctypes.byref(w), ctypes.byref(h))
        return w.value, h.value

    # ---- callbacks ----

    def on_decoded(self, fn: Optional[Callable[[str, np.ndarray, dict], None]]) -> None:
        """Decoded pictures and sound go to fn(kind, data, info) instead of
        the window: kind "video" (tight YV12 uint8) or "audio" (int16 PCM),
        data a copy, info the library's frame info as a dict. None turns it
        off. fn runs on the port's threads."""
        if fn is None:
            self._call("SetDecCallBack", _prototypes.TavroDecCallBack())
            self._c_callbacks.pop("decoded", None)
            return
        guarded = self._guarded(fn)

        def on_decoded(_port, buf, size, info_p, _r1, _r2):
            info = info_p[0]
            if size <= 0 or not buf:
                return
            data = np.empty(size, np.uint8)
            ctypes.memmove(data.ctypes.data, buf, size)
            kind = {DECTYPE_VIDEO: "video", DECTYPE_AUDIO: "audio"}.get(info.nType, str(info.nType))
            guarded(kind, data.view(np.int16) if kind == "audio" else data,
                    {"width": info.nWidth, "height": info.nHeight, "stamp": info.nStamp,
                     "type": info.nType, "frame_rate": info.nFrameRate})

        c = _prototypes.TavroDecCallBack(on_decoded)
        self._c_callbacks["decoded"] = c
        self._call("SetDecCallBack", c)

    def on_display(self, fn: Optional[Callable[[np.ndarray, int, int, int], None]]) -> None:
        """Every shown picture goes to fn(data, width, height, picture_type)
        (data a copy) just before it is shown; None turns it off."""
        if fn is None:
            self._call("SetDisplayCallBack", _prototypes.TavroDisplayCallBack())
            self._c_callbacks.pop("display", None)
            return
        guarded = self._guarded(fn)

        def on_display(_port, buf, size, w, h, _stamp, kind, _r):
            if size <= 0 or not buf:
                return
            data = np.empty(size, np.uint8)
            ctypes.memmove(data.ctypes.data, buf, size)
            guarded(data, w, h, kind)

        c = _prototypes.TavroDisplayCallBack(on_display)
        self._c_callbacks["display"] = c
        self._call("SetDisplayCallBack", c)

    # ---- snapshots ----

    def snapshot(self, path: Union[str, os.PathLike], timeout: float = 5.0) -> None:
        """Saves the next shown picture as a BMP file (the port must be
        playing into a window)."""
        path = os.fspath(path)
        done = threading.Event()
        result = []

        def on_display(_port, buf, size, w, h, _stamp, kind, _r):
            if done.is_set():
                return
            result.append(_library.fn("ConvertToBmpFile")(buf, size, w, h, kind, path.encode()))
            done.set()

        with self._snapshot_lock:
            c = _prototypes.TavroDisplayCallBack(on_display)
            previous = self._c_callbacks.get("display")
            self._c_callbacks["snapshot"] = c
            self._call("SetDisplayCallBack", c)
            try:
                if not done.wait(timeout):
                    raise Error(f"no picture was shown in {timeout} s for the snapshot", self.port)
            finally:
                _library.fn("SetDisplayCallBack")(self.port, previous or _prototypes.TavroDisplayCallBack())
        if not result[0] or not os.path.exists(path):
            raise Error(f"{path}: the snapshot could not be written", self.port)

    # ---- lifetime ----

    def close(self) -> None:
        """Stops the port, closes what it had open and gives it back."""
        if self._closed:
            return
        fn = _library.fn
        fn("Stop")(self.port)
        fn("SetDecCallBack")(self.port, _prototypes.TavroDecCallBack())
        fn("SetDisplayCallBack")(self.port, _prototypes.TavroDisplayCallBack())
        fn("CloseStream")(self.port)
        fn("CloseFile")(self.port)
        # A port keeps its group through CloseFile: the next player on it
        # starts out of any.
        if _library.has("SetSyncGroup"):
            fn("SetSyncGroup")(self.port, 0)
        self._closed = True
        self._c_callbacks.clear()
        _ports.give_back(self.port)
        self._raise_kept()

    def _close_when_collected(self) -> None:
        # A callback error kept for the next call has no caller to reach now.
        if not self._closed:
            self._callback_error = None
            self.close()
