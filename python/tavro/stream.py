"""A live stream pushed in by the program, decoded into numpy frames."""
from __future__ import annotations

import collections
import queue
import threading
import time
from typing import BinaryIO, Iterator, Optional, Union

from . import _library, _ports
from ._closing import Closing
from ._decode_pass import DECTYPE_VIDEO, CallbackFailed, DecodePass
from ._index import FRAME_HEAD_LEN, SYS_HEAD_LEN, SYS_START, HeaderParser
from .errors import Error
from .frame import Frame

# The library's source buffer always holds this many bytes.
SOURCE_BUFFER = 500_000
# The open mode of a stream paced by its frame clocks (2 would pace by the
# queue).
STREAM_MODE = 1
# Once the input has ended, no picture for this long ends the frames.
IDLE_SECONDS = 5.0


def default_header(stream_type: int = 3) -> bytes:
    """A system header for a stream of video (1), sound (2) or both (3)."""
    return SYS_START + stream_type.to_bytes(4, "little") + bytes(20)


class Stream(Closing):
    """A live stream on a port of its own: ``push`` bytes as they arrive,
    cut anywhere, and iterate ``frames`` (from another thread, or let
    ``read_from`` push in the background). ``end()`` says no more bytes
    will come; the frames then end once every pushed picture is out.

    A push waits while the library's buffer is full (the decode is behind,
    or nobody takes the frames), at most ``push_timeout`` seconds, then
    raises Error."""

    def __init__(self, header: Optional[bytes] = None, *, queue_size: int = 8,
                 push_timeout: float = 30.0, port: Optional[int] = None) -> None:
        header = default_header() if header is None else bytes(header)
        if len(header) != SYS_HEAD_LEN or header[:4] != SYS_START:
            raise Error("a stream header is 28 bytes starting 00 00 01 AA")
        self.header = header
        self.push_timeout = push_timeout
        self.port = _ports.take(port)
        self._closed = False
        self._ended = threading.Event()
        self._pending = bytearray()
        self._parser = HeaderParser()
        self._parser.feed(header)
        self._heads: collections.deque = collections.deque()
        self._pushed_pictures = 0
        self._first_num: Optional[int] = None
        fn = _library.fn
        if not fn("OpenStream")(self.port, header, SYS_HEAD_LEN, SOURCE_BUFFER):
            code = int(fn("GetLastError")(self.port))
            _ports.give_back(self.port)
            self._closed = True
            raise Error("the library cannot open the stream", self.port, code)
        # The port reads its stream buffer only in a stream mode: a port
        # that played a recording before is still in the file mode.
        fn("SetStreamOpenMode")(self.port, STREAM_MODE)
        self._pass = DecodePass(self.port, queue_size, True, False, self._describe)
        self._pass.register()
        if not fn("Play")(self.port, 0):
            self.close()
            raise Error("cannot start the play thread", self.port)

    def _describe(self, port, info):
        stamp = info.nStamp
        while self._heads:
            num, sec, usec, key = self._heads.popleft()
            if (sec * 1000 + usec // 1000) & 0xFFFFFFFF == stamp:
                if self._first_num is None:
                    self._first_num = num
                return (num - self._first_num, sec, usec, key, info.nWidth, info.nHeight)
        return None

    # ---- input ----

    def push(self, data: Union[bytes, bytearray, memoryview]) -> None:
        """Hands stream bytes to the library (any cut; small pieces are
        gathered to a frame header's length first)."""
        if self._closed or self._ended.is_set():
            raise Error("push to a stream that is closed or has ended", self.port)
        self._pending += data
        if len(self._pending) < FRAME_HEAD_LEN:
            return
        block = bytes(self._pending)
        self._pending.clear()
        self._give(block)

    def _give(self, block: bytes) -> None:
        before = len(self._parser.video)
        self._parser.feed(block)
        for h in self._parser.video[before:]:
            self._heads.append(h)
        self._pushed_pictures += len(self._parser.video) - before
        del self._parser.video[:]
        deadline = time.monotonic() + self.push_timeout
        while not _library.fn("InputData")(self.port, block, len(block)):
            if self._closed:
                raise Error("the stream was closed during a push", self.port)
            if time.monotonic() > deadline:
                raise Error(f"the stream's buffer stayed full for {self.push_timeout} s: "
                            "is anything taking the frames?", self.port)
            time.sleep(0.005)

    def end(self) -> None:
        """No more bytes will come: what is gathered goes in, and the frames
        end after the last pushed picture."""
        if self._ended.is_set():
            return
        if self._pending and not self._closed:
            block = bytes(self._pending)
            self._pending.clear()
            # A tail shorter than a header is a cut frame the library would
            # ignore anyway; pad it so the bytes before it are taken.
            self._give(block if len(block) >= FRAME_HEAD_LEN else block + bytes(FRAME_HEAD_LEN - len(block)))
        self._ended.set()

    def read_from(self, source: Union[BinaryIO, "object"], chunk: int = 65536) -> threading.Thread:
        """Pushes what a socket or a binary file object (a pipe, a file)
        gives, in a background thread, until its end; then ``end()``. The
        thread is returned; an error in it is raised by the frames."""

        def run() -> None:
            try:
                recv = getattr(source, "recv", None) or getattr(source, "read")
                while not self._closed:
                    data = recv(chunk)
                    if not data:
                        break
                    self.push(data)
                self.end()
            except BaseException as e:  # noqa: BLE001 - handed to the consumer
                if not self._closed:
                    self._pass.put(CallbackFailed(e))

        t = threading.Thread(target=run, name=f"tavro-stream-{self.port}", daemon=True)
        t.start()
        return t

    # ---- output ----

    @property
    def frames(self) -> Iterator[Frame]:
        delivered = 0
        idle_since = time.monotonic()
        dp = self._pass
        while not self._closed:
            if self._ended.is_set() and delivered >= self._pushed_pictures:
                return
            try:
                item = dp.queue.get(timeout=0.1)
            except queue.Empty:
                if self._ended.is_set() and time.monotonic() - idle_since > IDLE_SECONDS:
                    return  # pictures the library could not decode
                if not self._ended.is_set():
                    idle_since = time.monotonic()
                continue
            idle_since = time.monotonic()
            if isinstance(item, CallbackFailed):
                raise item.exc
            kind, head, data = item
            if kind != DECTYPE_VIDEO:
                continue
            index, sec, usec, key, w, h = head
            delivered += 1
            yield Frame(index, sec, usec, key, w, h, data)

    # ---- lifetime ----

    def close(self) -> None:
        if self._closed:
            return
        self._closed = True
        self._pass.stop()
        _library.fn("CloseStream")(self.port)
        _ports.give_back(self.port)
