#!/usr/bin/env python3
"""Checks the layers of the source tree by its #include lines, its casts and its conditionals on
Windows (rules in docs/architecture.md).

Usage: check_layers.py SOURCE_ROOT. Prints every line that breaks a rule and fails when there
is one.
"""
import pathlib
import re
import sys

OPERATIONS = ("stacking", "imageops", "analysis")
# The folders checked: the program's, and tools/ (the series writer, which drives a run as app/ does).
FOLDERS = ("platform", "sdk", "app", "io") + OPERATIONS + ("tools",)
# No source folder may see these (a folder's own files aside).
OUTSIDE = ("tests", "tools", "bench", "fuzz")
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
# Quoted or in angle brackets: the root is an include folder, so <app/Zaffrel.h> compiles too.
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')
# Reaching the merge object behind the context record: a call of mergeObject, a C++ cast to a
# Zaffrel reference or pointer, or a C cast to one (not a declaration's unnamed parameter).
DOWNCAST = re.compile(
    r"\bmergeObject\s*\("
    r"|\b(?:static|dynamic|reinterpret|const)_cast\s*<\s*(?:const\s+)?(?:::\s*)?Zaffrel\s*(?:const\s*)?[*&]"
    r"|\(\s*(?:const\s+)?(?:::\s*)?Zaffrel\s*(?:const\s*)?[*&]+\s*\)"
    r"\s*(?!(?:const|override|final|noexcept|volatile|throw|requires)\b)[\w(*&]"
)
# The seam's two files and the definition of mergeObject hold the one downcast.
DOWNCAST_HOMES = {"app/Zaffrel.h", "app/run_context.cpp", "io/debug_hook.cpp"}
# A conditional on Windows: only platform/ tells the systems apart.
WINDOWS_CONDITIONAL = re.compile(
    r"^\s*#\s*(?:if|ifdef|ifndef|elif|elifdef|elifndef)\b.*\b(?:_WIN32|_WIN64|__MINGW32__|__MINGW64__|_MSC_VER)\b"
)


def allowed(folder, included):
    top = included.split("/", 1)[0]
    if top in OUTSIDE and top != folder:
        return False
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
    return True  # app/, io/ and tools/ drive the run and may include every layer


def ours(included):
    # A header in angle brackets is one of ours when its first folder is one of the tree's.
    return "/" in included and included.split("/", 1)[0] in FOLDERS + OUTSIDE


def faults_of(root, folder, path):
    name = path.relative_to(root).as_posix()
    faults = []
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        where = f"{name}:{number}"
        include = INCLUDE.match(line)
        if include:
            quoted, angled = include.groups()
            included = quoted or angled
            if (quoted or ours(angled)) and not allowed(folder, included):
                faults.append(f"{where}: includes {included}")
        if name not in DOWNCAST_HOMES and DOWNCAST.search(line):
            faults.append(f"{where}: reaches the merge object behind the context record")
        if folder != "platform" and WINDOWS_CONDITIONAL.match(line):
            faults.append(f"{where}: tells the systems apart outside platform/: {line.strip()}")
    return faults


def main(root):
    root = pathlib.Path(root)
    faults = []
    for folder in FOLDERS:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix in (".h", ".cpp"):
                faults += faults_of(root, folder, path)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} layering faults (rules: docs/architecture.md)")
        return 1
    print("layers: every include, cast and Windows conditional follows the rules")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
