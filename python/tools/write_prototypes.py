#!/usr/bin/env python3
"""Writes tavro/_prototypes.py from the library's public header.

The ctypes side of every export, callback type and structure is read from
include/tavro_mp4play.h, so the package declares exactly what the library
does. Run it again whenever an export is added to the header:

    python3 python/tools/write_prototypes.py [HEADER] [OUTPUT]

The package's tests parse the header the same way and fail, naming the
exports, when the written file does not match it.
"""
from __future__ import annotations

import re
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
DEFAULT_HEADER = HERE.parent.parent / "include" / "tavro_mp4play.h"
DEFAULT_OUTPUT = HERE.parent / "tavro" / "_prototypes.py"

# C types of the header and their ctypes spelling. Pointers to bytes are
# plain addresses (c_void_p) so numpy buffers and bytes pass without a cast;
# a C string is c_char_p.
SCALARS = {
    "void": "None",
    "uint8_t": "ctypes.c_uint8",
    "int8_t": "ctypes.c_int8",
    "uint16_t": "ctypes.c_uint16",
    "int16_t": "ctypes.c_int16",
    "uint32_t": "ctypes.c_uint32",
    "int32_t": "ctypes.c_int32",
    "uint64_t": "ctypes.c_uint64",
    "int64_t": "ctypes.c_int64",
    "float": "ctypes.c_float",
    "double": "ctypes.c_double",
    "TAVRO_BOOL": "ctypes.c_int32",
    "TAVRO_HWND": "ctypes.c_size_t",
    "TAVRO_USER": "ctypes.c_size_t",
    "size_t": "ctypes.c_size_t",
}
ADDRESSES = {"void", "uint8_t", "char"}


class HeaderError(ValueError):
    pass


def strip_comments(text: str) -> str:
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", " ", text)


def _ctype(decl: str, structs: set[str], callbacks: set[str], where: str) -> str:
    """The ctypes spelling of a C type such as 'const uint8_t *'."""
    decl = decl.replace("const ", " ").strip()
    stars = decl.count("*")
    base = decl.replace("*", " ").split()
    if len(base) != 1:
        raise HeaderError(f"{where}: cannot read the type {decl!r}")
    base = base[0]
    if stars == 0:
        if base in SCALARS:
            return SCALARS[base]
        if base in callbacks:
            return base
        raise HeaderError(f"{where}: no ctypes type for {base!r}")
    if stars > 1:
        raise HeaderError(f"{where}: pointer to pointer {decl!r}")
    if base == "char":
        return "ctypes.c_char_p"
    if base in ADDRESSES:
        return "ctypes.c_void_p"
    if base in structs:
        return f"ctypes.POINTER({base})"
    if base in SCALARS:
        return f"ctypes.POINTER({SCALARS[base]})"
    raise HeaderError(f"{where}: no ctypes type for a pointer to {base!r}")


def _params(text: str, structs, callbacks, where) -> list[tuple[str, str]]:
    text = " ".join(text.split())
    if text in ("", "void"):
        return []
    out = []
    for i, p in enumerate(text.split(",")):
        p = p.strip()
        m = re.match(r"^(.*?)([A-Za-z_]\w*)$", p)
        if not m or not m.group(1).strip():
            raise HeaderError(f"{where}: cannot read the parameter {p!r}")
        out.append((m.group(2), _ctype(m.group(1), structs, callbacks, f"{where} parameter {i + 1}")))
    return out


def parse(header_text: str) -> dict:
    """Structures, callback types and exports of the header, in order."""
    text = strip_comments(header_text)
    structs: dict[str, dict] = {}
    packed = False
    pos = 0
    # Structures, with #pragma pack(push, 1) ... pop around the packed ones.
    token = re.compile(r"#pragma\s+pack\s*\(\s*push\s*,\s*1\s*\)|#pragma\s+pack\s*\(\s*pop\s*\)|"
                       r"typedef\s+struct\s+(\w+)\s*\{(.*?)\}\s*(\w+)\s*;", re.S)
    for m in token.finditer(text):
        if m.group(0).startswith("#pragma"):
            packed = "push" in m.group(0)
            continue
        name = m.group(3)
        fields = []
        for f in m.group(2).split(";"):
            f = " ".join(f.split())
            if not f:
                continue
            fm = re.match(r"^(.*?)(\w+)\s*(?:\[(\d+)\])?$", f)
            if not fm:
                raise HeaderError(f"struct {name}: cannot read the field {f!r}")
            ctype = _ctype(fm.group(1), set(structs), set(), f"struct {name}")
            if fm.group(3):
                ctype = f"{ctype} * {int(fm.group(3))}"
            fields.append((fm.group(2), ctype))
        structs[name] = {"packed": packed, "fields": fields}
    callbacks: dict[str, dict] = {}
    for m in re.finditer(r"typedef\s+(\w+)\s*\(\s*TAVRO_CALL\s*\*\s*(\w+)\s*\)\s*\((.*?)\)\s*;", text, re.S):
        name = m.group(2)
        callbacks[name] = {
            "restype": _ctype(m.group(1), set(structs), set(), f"callback {name}"),
            "params": _params(m.group(3), set(structs), set(), f"callback {name}"),
        }
    exports: dict[str, dict] = {}
    for m in re.finditer(r"TAVRO_API\s+([\w\s\*]+?)\s*TAVRO_CALL\s+(TAVRO_MP4Play_\w+)\s*\((.*?)\)\s*;", text, re.S):
        name = m.group(2)
        exports[name] = {
            "restype": _ctype(m.group(1), set(structs), set(callbacks), name),
            "params": _params(m.group(3), set(structs), set(callbacks), name),
        }
    return {"structs": structs, "callbacks": callbacks, "exports": exports}


def declared_exports(header_text: str) -> set[str]:
    """Every export the header declares, found by name alone (so an export
    the parser cannot read is still counted)."""
    return set(re.findall(r"TAVRO_CALL\s+(TAVRO_MP4Play_\w+)\s*\(", strip_comments(header_text)))


def render(parsed: dict) -> str:
    out = [
        '"""ctypes declarations of the library\'s public header.',
        "",
        "Written by python/tools/write_prototypes.py from include/tavro_mp4play.h;",
        "do not edit by hand: run the tool again when the header changes.",
        '"""',
        "import ctypes",
        "",
    ]
    for name, s in parsed["structs"].items():
        out.append(f"\nclass {name}(ctypes.Structure):")
        if s["packed"]:
            out.append("    _pack_ = 1")
        out.append("    _fields_ = [")
        for fname, ctype in s["fields"]:
            out.append(f'        ("{fname}", {ctype}),')
        out.append("    ]\n")
    out.append("")
    for name, c in parsed["callbacks"].items():
        args = ", ".join([c["restype"]] + [t for _, t in c["params"]])
        out.append(f"{name} = ctypes.CFUNCTYPE({args})")
    out.append("")
    out.append("# name: (result type, [(parameter name, type), ...])")
    out.append("EXPORTS = {")
    for name, e in parsed["exports"].items():
        params = ", ".join(f'("{p}", {t})' for p, t in e["params"])
        out.append(f'    "{name}": ({e["restype"]}, [{params}]),')
    out.append("}")
    return "\n".join(out) + "\n"


def main(argv: list[str]) -> int:
    header = Path(argv[1]) if len(argv) > 1 else DEFAULT_HEADER
    output = Path(argv[2]) if len(argv) > 2 else DEFAULT_OUTPUT
    text = header.read_text()
    parsed = parse(text)
    unread = declared_exports(text) - set(parsed["exports"])
    if unread:
        print(f"write_prototypes: cannot read {', '.join(sorted(unread))}", file=sys.stderr)
        return 1
    output.write_text(render(parsed))
    print(f"wrote {output}: {len(parsed['exports'])} exports")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
