#!/usr/bin/env python3
"""Cuts the committed sample of the 68000 single-step data out of the full set.

    python3 tests/m68k/make_single_step_sample.py <full set folder> [cases per file]

Writes the first N cases (default 25) of every *.json.bin file of the full set, byte for byte
in the same format with the case count rewritten, into tests/m68k/single-step/, and copies the
data's LICENSE beside them. Run it again to remake the sample; the output depends only on the
input files.
"""

import shutil
import struct
import sys
from pathlib import Path

FILE_MAGIC = 0x1A3F5D71
CASE_MAGIC = 0xABC12367


def sample(data: bytes, cases: int, name: str) -> bytes:
    magic, count = struct.unpack_from("<II", data, 0)
    if magic != FILE_MAGIC:
        raise ValueError(f"{name}: not a single-step file")
    keep = min(cases, count)
    pos = 8
    for index in range(keep):
        if pos + 8 > len(data):
            raise ValueError(f"{name}: case {index} is truncated")
        size, magic = struct.unpack_from("<II", data, pos)
        if magic != CASE_MAGIC or size < 8 or pos + size > len(data):
            raise ValueError(f"{name}: case {index} is malformed")
        pos += size
    return struct.pack("<II", FILE_MAGIC, keep) + data[8:pos]


def main() -> int:
    if len(sys.argv) not in (2, 3):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    source = Path(sys.argv[1])
    cases = int(sys.argv[2]) if len(sys.argv) == 3 else 25
    target = Path(__file__).resolve().parent / "single-step"

    files = sorted(source.glob("*.json.bin"))
    licence = source / "LICENSE"
    if not files or not licence.is_file():
        print(f"{source}: no single-step files with a LICENSE beside them", file=sys.stderr)
        return 1

    target.mkdir(exist_ok=True)
    for old in target.glob("*.json.bin"):
        old.unlink()
    total = 0
    for path in files:
        cut = sample(path.read_bytes(), cases, path.name)
        (target / path.name).write_bytes(cut)
        total += len(cut)
    shutil.copyfile(licence, target / "LICENSE")
    print(f"{len(files)} files, {cases} cases each, {total} bytes in {target}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
