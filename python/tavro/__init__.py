"""tavro: surveillance recordings and live streams as numpy frames.

    import tavro
    with tavro.open("camera1.rec") as rec:
        for frame in rec.frames:
            y, u, v = frame.yuv            # numpy planes of one buffer
            print(frame.index, frame.clock, frame.key)

Everything runs on the tavro_mp4play shared library through ctypes; nothing
of this package is compiled.
"""
from ._library import path as library_path
from ._ports import PORT_COUNT
from .errors import Error
from .frame import AudioBlock, Frame, yv12_to_rgb
from .player import Player
from .recording import KeyFrame, Recording, open
from .stream import Stream, default_header

__all__ = ["AudioBlock", "Error", "Frame", "KeyFrame", "Player", "PORT_COUNT", "Recording",
           "Stream", "default_header", "library_path", "open", "yv12_to_rgb"]
__version__ = "1.0.0"
