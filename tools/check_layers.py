#!/usr/bin/env python3
"""Checks that the folders under src/ include each other in one direction only.

Each folder has a rank; a file may include its own folder and folders of a
lower rank, never one of the same or a higher rank, so no two folders can
reach each other and nothing below the shell (src/app) reaches back into it.
Prints every include that breaks the order and exits 1, or exits 0.
"""
import pathlib
import re
import sys

# The layers from the bottom up; folders of one rank do not include each other.
RANKS = {
    "base": 0,
    "state": 1,
    "progress": 1,
    "files": 2,
    "lan": 3,
    "http_client": 3,
    "update": 3,
    "app": 4,
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/[^"]+"', re.MULTILINE)


def main() -> int:
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "src")
    faults = []
    folders = sorted(p.name for p in src.iterdir() if p.is_dir())
    for name in folders:
        if name not in RANKS:
            faults.append(f"src/{name}: a folder without a rank in {pathlib.Path(__file__).name}")
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".hpp", ".cpp") or not path.is_file():
            continue
        own = path.relative_to(src).parts[0]
        if own not in RANKS:
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), start=1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1)
            if target == own or target not in RANKS:
                continue
            if RANKS[target] >= RANKS[own]:
                faults.append(f"{path}:{number}: {own} may not include {target}/ ({line.strip()})")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
