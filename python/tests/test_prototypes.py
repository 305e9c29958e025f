"""The package declares every export of the public header, as the header
declares it: the header is parsed here, and the written prototypes must
match it."""
from __future__ import annotations

import sys
from pathlib import Path

import conftest

sys.path.insert(0, str(conftest.HERE.parent / "tools"))
import write_prototypes  # noqa: E402

from tavro import _library, _prototypes  # noqa: E402

HEADER = conftest.REPO / "include" / "tavro_mp4play.h"
FIX = "run python3 python/tools/write_prototypes.py"


def test_every_export_of_the_header_has_a_prototype():
    text = HEADER.read_text()
    declared = write_prototypes.declared_exports(text)
    missing = sorted(declared - set(_prototypes.EXPORTS))
    assert not missing, f"exports without a prototype: {', '.join(missing)}: {FIX}"
    stale = sorted(set(_prototypes.EXPORTS) - declared)
    assert not stale, f"prototypes of exports the header no longer has: {', '.join(stale)}: {FIX}"


def test_the_written_prototypes_are_what_the_header_says():
    parsed = write_prototypes.parse(HEADER.read_text())
    written = (conftest.HERE.parent / "tavro" / "_prototypes.py").read_text()
    assert write_prototypes.render(parsed) == written, f"the header changed: {FIX}"


def test_the_loaded_library_has_every_declared_export():
    assert _library.absent_exports == [], f"{_library.path} lacks {_library.absent_exports}"


def test_signatures_reach_the_library():
    # Types matter: a float passed as an int, or a 64-bit pointer cut to
    # 32 bits, would reach the library wrong.
    set_pos = _library.fn("SetPlayPos")
    assert set_pos.argtypes[1].__name__ == "c_float"
    assert _library.fn("GetPlayPos").restype.__name__ == "c_float"
    assert _library.fn("GetSdkVersion")() == 16
    assert _library.fn("GetLastError")(64) == 0xFFFFFFFF


def test_the_parser_reads_a_new_declaration(tmp_path):
    text = HEADER.read_text() + """
typedef struct TavroNew { uint64_t a; int32_t b[3]; } TavroNew;
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_NewThing(uint32_t nPort,
    const TavroNew *pIn, /* a comment */ float fX, TavroDecCallBack fn);
"""
    parsed = write_prototypes.parse(text)
    e = parsed["exports"]["TAVRO_MP4Play_NewThing"]
    assert e["restype"] == "ctypes.c_int32"
    assert [t for _, t in e["params"]] == ["ctypes.c_uint32", "ctypes.POINTER(TavroNew)",
                                           "ctypes.c_float", "TavroDecCallBack"]
    assert parsed["structs"]["TavroNew"]["fields"] == [("a", "ctypes.c_uint64"),
                                                       ("b", "ctypes.c_int32 * 3")]


def test_a_type_the_parser_cannot_map_is_named():
    text = "TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_Odd(uint32_t nPort, struct foo x);"
    try:
        write_prototypes.parse(text)
    except write_prototypes.HeaderError as e:
        assert "TAVRO_MP4Play_Odd" in str(e)
    else:
        raise AssertionError("an unreadable type went unnoticed")
