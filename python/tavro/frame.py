"""Decoded pictures and sound blocks, as numpy arrays that stay valid."""
from __future__ import annotations

import sys
import threading
from dataclasses import dataclass
from datetime import datetime
from typing import Optional, Tuple

import numpy as np

from . import _library
from .errors import Error
from ._index import clock_of


class BufferPool:
    """Picture buffers used again once nothing outside the pool refers to
    them. A Frame's planes are views of its buffer, so a frame the caller
    keeps (or any plane of it) keeps its buffer out of the pool; a frame
    dropped gives it back without a copy or an allocation. At most `keep`
    buffers are pooled; beyond that a fresh buffer is made and not kept."""

    def __init__(self, keep: int) -> None:
        self._keep = keep
        self._buffers: list[np.ndarray] = []
        self._lock = threading.Lock()

    def take(self, size: int) -> np.ndarray:
        with self._lock:
            for buf in self._buffers:
                # Two references: the pool's list and getrefcount's argument.
                if buf.size == size and sys.getrefcount(buf) <= 3:
                    return buf
            buf = np.empty(size, np.uint8)
            if len(self._buffers) < self._keep:
                self._buffers.append(buf)
            else:
                # Make room by dropping a buffer of another size.
                for i, old in enumerate(self._buffers):
                    if old.size != size and sys.getrefcount(old) <= 3:
                        self._buffers[i] = buf
                        break
            return buf


@dataclass(eq=False)
class Frame:
    """One decoded picture.

    ``index`` is the library's frame index (from the recording's first
    frame), ``second`` and ``microsecond`` the recorder's clock of the
    picture, ``clock`` the same as a UTC datetime, ``key`` whether it was a
    key frame (None where the stream did not say)."""

    index: int
    second: int
    microsecond: int
    key: Optional[bool]
    width: int
    height: int
    buffer: np.ndarray  # tight YV12: Y, then V, then U

    @property
    def clock(self) -> datetime:
        return clock_of(self.second, self.microsecond)

    @property
    def seconds(self) -> float:
        """The clock as seconds since 1970 (float)."""
        return self.second + self.microsecond / 1e6

    @property
    def yuv(self) -> Tuple[np.ndarray, np.ndarray, np.ndarray]:
        """The Y, U and V planes (H x W, H/2 x W/2, H/2 x W/2), views of one
        buffer."""
        w, h = self.width, self.height
        luma = w * h
        chroma = (w // 2) * (h // 2)
        b = self.buffer
        y = b[:luma].reshape(h, w)
        v = b[luma:luma + chroma].reshape(h // 2, w // 2)
        u = b[luma + chroma:luma + 2 * chroma].reshape(h // 2, w // 2)
        return y, u, v

    def rgb(self, out: Optional[np.ndarray] = None) -> np.ndarray:
        """The picture as an H x W x 3 uint8 RGB array, converted by the
        library with the colours the display shows (BT.601, limited range).
        ``out``, when given, is filled instead of a new array."""
        return yv12_to_rgb(self.buffer, self.width, self.height, out)

    def to_image(self):
        """The picture as a PIL.Image (needs Pillow)."""
        try:
            from PIL import Image
        except ImportError as e:  # pragma: no cover - Pillow is a dependency of the tests
            raise Error("Frame.to_image needs Pillow (Debian: python3-pil)") from e
        return Image.fromarray(self.rgb(), "RGB")

    def __repr__(self) -> str:
        return (f"Frame(index={self.index}, clock={self.clock.isoformat()}, key={self.key}, "
                f"{self.width}x{self.height})")


def yv12_to_rgb(yv12: np.ndarray, width: int, height: int,
                out: Optional[np.ndarray] = None) -> np.ndarray:
    """A tight YV12 buffer to an H x W x 3 RGB array, through the library."""
    need = width * height * 3 // 2
    if yv12.dtype != np.uint8 or yv12.size < need or not yv12.flags.c_contiguous:
        raise Error(f"a {width}x{height} YV12 picture needs {need} contiguous bytes")
    if out is None:
        out = np.empty((height, width, 3), np.uint8)
    elif out.shape != (height, width, 3) or out.dtype != np.uint8 or not out.flags.c_contiguous:
        raise Error(f"out must be a contiguous {height}x{width}x3 uint8 array")
    ok = _library.fn("ConvertToRGB24")(yv12.ctypes.data, width, height, out.ctypes.data, width * 3)
    if not ok:
        raise Error(f"the library cannot convert a {width}x{height} picture "
                    "(sizes must be even, at most 4096)")
    return out


@dataclass(eq=False)
class AudioBlock:
    """A block of decoded sound: 16-bit mono PCM at 8000 Hz."""

    second: int
    microsecond: int
    samples: np.ndarray  # int16

    RATE = 8000

    @property
    def clock(self) -> datetime:
        return clock_of(self.second, self.microsecond)

    @property
    def seconds(self) -> float:
        return self.second + self.microsecond / 1e6

    def __repr__(self) -> str:
        return f"AudioBlock(clock={self.clock.isoformat()}, {len(self.samples)} samples)"
