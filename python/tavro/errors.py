"""The package's exception: a failed export, with the port's last error."""
from __future__ import annotations

from typing import Optional

# What the library's last-error export answers. The recorder's interface has
# no error codes of its own: a valid port answers 0, a port above 63 all ones.
ERROR_NAMES = {0: "TAVRO_ERROR_NONE", 0xFFFFFFFF: "TAVRO_ERROR_BAD_PORT"}


def error_name(code: Optional[int]) -> str:
    if code is None:
        return "none"
    return ERROR_NAMES.get(code, f"TAVRO_ERROR_{code}")


class Error(Exception):
    """A call into the library failed, or the package found bad input.

    ``reason`` says what went wrong; ``port`` is the port it happened on (or
    None); ``code`` and ``code_name`` are that port's last error as the
    library reports it."""

    def __init__(self, reason: str, port: Optional[int] = None, code: Optional[int] = None):
        self.reason = reason
        self.port = port
        self.code = code
        self.code_name = error_name(code)
        where = ""
        if port is not None:
            where = f" (port {port})" if code is None else f" (port {port}, last error {code} {self.code_name})"
        super().__init__(reason + where)


def check(result: int, what: str, port: Optional[int]) -> int:
    """Raises Error when an export gave its failure value 0."""
    if result:
        return result
    from . import _library
    code = int(_library.fn("GetLastError")(port)) if port is not None else None
    raise Error(f"{what} failed", port, code)
