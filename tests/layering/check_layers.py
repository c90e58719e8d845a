#!/usr/bin/env python3
"""Checks the layers of the source tree by its #include lines (rules in docs/architecture.md).

Usage: check_layers.py SOURCE_ROOT. Prints every include that breaks a rule and fails when there
is one.
"""
import pathlib
import re
import sys

OPERATIONS = ("stacking", "imageops", "analysis")
# What the operations may see of the run and of the I/O object.
SEAM = {
    "app/ZaffrelCtx.h",
    "app/parallelize.h",
    "app/run_context.h",
    "app/ThreadPool.h",
    "app/TempFile.h",
    "io/debug_hook.h",
}
# Only their own folder may include these.
INTERNAL = re.compile(r"_(detail|tmpl)\.h$")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
# Reaching the merge object behind the context record is the seam's job alone.
DOWNCAST = re.compile(r"\bmergeObject\s*\(|\bcast\s*<\s*(const\s+)?Zaffrel\s*&")


def allowed(folder, included):
    top = included.split("/", 1)[0]
    if folder == "platform":
        return top == "platform"
    if folder == "sdk":
        return top in ("sdk", "platform")
    if folder in OPERATIONS:
        if top in ("sdk", "platform", folder):
            return True
        if top in OPERATIONS:
            return not INTERNAL.search(included)
        return included in SEAM
    return True  # app/ and io/ drive the run and may include every layer


def main(root):
    root = pathlib.Path(root)
    faults = []
    for folder in ("platform", "sdk", "app", "io") + OPERATIONS:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            text = path.read_text(encoding="utf-8")
            name = path.relative_to(root).as_posix()
            for included in INCLUDE.findall(text):
                if included.split("/", 1)[0] in ("tests", "tools", "bench", "fuzz") or not allowed(folder, included):
                    faults.append(f"{name}: includes {included}")
            if folder in OPERATIONS and DOWNCAST.search(text):
                faults.append(f"{name}: reaches the merge object behind the context record")
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} layering faults (rules: docs/architecture.md)")
        return 1
    print("layers: every include follows the rules")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
