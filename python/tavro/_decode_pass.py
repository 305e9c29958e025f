"""One pass of a port's decode callbacks into a bounded queue.

The library calls the decode callback on the port's play thread (pictures)
and sound thread (sound). The callback copies the picture into a pooled
buffer, which needs the GIL only for the copy's bookkeeping (the copy itself
runs in ctypes' memmove, without the GIL), and puts it on a queue of a few
entries: when the consumer is slow the queue is full, the put waits, and so
does the library's decoding: memory stays flat whatever the consumer does.

Every wait is bounded and watches the pass's stop flag, so stopping the
port (which waits for the very thread that runs the callback) never waits
on a callback that waits on a consumer that has gone.
"""
from __future__ import annotations

import ctypes
import queue
import threading
from typing import Callable, Optional

import numpy as np

from . import _library, _prototypes
from .frame import BufferPool

DECTYPE_VIDEO = 4
DECTYPE_AUDIO = 101
_POLL = 0.05  # seconds between looks at the stop flag while a put waits

_END = object()


class CallbackFailed:
    """What went wrong in the callback thread, raised in the consumer's."""

    def __init__(self, exc: BaseException) -> None:
        self.exc = exc


class DecodePass:
    """Receives one port's decoded pictures (and optionally sound) into a
    bounded queue. `describe(port, info)` names a picture: it returns the
    tuple put on the queue before the buffer, or None to skip the picture
    without a copy."""

    def __init__(self, port: int, queue_size: int, want_video: bool, want_audio: bool,
                 describe_video: Callable, describe_audio: Optional[Callable] = None) -> None:
        self.port = port
        self.queue: queue.Queue = queue.Queue(maxsize=max(1, queue_size))
        self.stopping = threading.Event()
        self.pool = BufferPool(keep=queue_size + 4)
        self._want_video = want_video
        self._want_audio = want_audio
        self._describe_video = describe_video
        self._describe_audio = describe_audio
        self.delivered = 0
        # Kept referenced for as long as the library may call it.
        self.c_callback = _prototypes.TavroDecCallBack(self._on_decoded)

    def put(self, item) -> bool:
        """Waits for room (bounded by the stop flag); False once stopping."""
        while not self.stopping.is_set():
            try:
                self.queue.put(item, timeout=_POLL)
                return True
            except queue.Full:
                continue
        return False

    def _on_decoded(self, port, buf, size, info_p, _r1, _r2) -> None:
        # Nothing may escape into ctypes: it would print and carry on, and
        # the consumer would wait for a picture that never comes.
        try:
            if self.stopping.is_set():
                return
            info = info_p[0]
            kind = info.nType
            if kind == DECTYPE_VIDEO:
                if not self._want_video:
                    return
                head = self._describe_video(port, info)
            elif kind == DECTYPE_AUDIO:
                if not self._want_audio or self._describe_audio is None:
                    return
                head = self._describe_audio(port, info)
            else:
                return
            if head is None or size <= 0 or not buf:
                return
            data = self.pool.take(size) if kind == DECTYPE_VIDEO else np.empty(size, np.uint8)
            ctypes.memmove(data.ctypes.data, buf, size)
            self.delivered += 1
            self.put((kind, head, data))
        except BaseException as e:  # noqa: BLE001 - kept and raised in the consumer
            self.stopping.set()
            try:
                self.queue.put_nowait(CallbackFailed(e))
            except queue.Full:
                # Make room: the failure matters more than a picture.
                try:
                    self.queue.get_nowait()
                except queue.Empty:
                    pass
                self.queue.put_nowait(CallbackFailed(e))

    def register(self) -> None:
        _library.fn("SetDecCallBack")(self.port, self.c_callback)

    def stop(self) -> None:
        """Ends the pass: the callback stops waiting, the port stops, the
        queue is emptied (its buffers go back to the pool)."""
        self.stopping.set()
        _library.fn("Stop")(self.port)
        _library.fn("SetDecCallBack")(self.port, _prototypes.TavroDecCallBack())
        self.drain()

    def drain(self) -> None:
        while True:
            try:
                self.queue.get_nowait()
            except queue.Empty:
                return
