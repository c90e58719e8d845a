#!/usr/bin/env python3
"""Runs check_layers.py on small trees made here: a tree that keeps every rule (in the ways the
real tree does) passes, and each fault planted in it alone fails with that fault named."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECKER = pathlib.Path(__file__).with_name("check_layers.py")

# Every form the real tree uses that the rules allow.
CLEAN = {
    "platform/paths.cpp": '#include "platform/paths.h"\n#include <vector>\n#ifdef _WIN32\n#include <windows.h>\n#endif\n',
    "sdk/core/errors.h": '#include "platform/paths.h"\n#include <sys/types.h>\n',
    "app/Zaffrel.h": (
        '#include "app/ZaffrelCtx.h"\n'
        "class Zaffrel : public ZaffrelCtx {\n"
        "    Zaffrel(const Zaffrel&) = delete;\n"
        "};\n"
        "inline Zaffrel& mergeObject(const ZaffrelCtx& ctx)"
        " { return const_cast<Zaffrel&>(static_cast<const Zaffrel&>(ctx)); }\n"
    ),
    "app/run_context.cpp": '#include "app/Zaffrel.h"\nint blackLevelOf(const ZaffrelCtx& ctx) { return mergeObject(ctx).black; }\n',
    "io/debug_hook.cpp": '#include "app/Zaffrel.h"\nbool selected(const ZaffrelCtx& ctx) { return mergeObject(ctx).io; }\n',
    "app/Stages.cpp": (
        '#include "app/Zaffrel.h"\n#include "io/ZaffrelIO.h"\n#include "stacking/accumulate_tmpl.h"\n'
        "void run(Zaffrel&);\nvoid report(const Zaffrel&) const;\n"
    ),
    "stacking/accumulate.cpp": (
        '#include <app/ZaffrelCtx.h>\n#include "stacking/accumulate_tmpl.h"\n#include "imageops/pixel.h"\n'
        '#include "io/debug_hook.h"\n#include "sdk/image/image.h"\n'
    ),
    "tools/make_series.cpp": '#include "app/Zaffrel.h"\n#include "tools/series/scene.h"\nZaffrel z(opts);\n',
    "tests/platform/paths_test.cpp": '#include "app/Zaffrel.h"\n#ifdef _WIN32\n#endif\nauto& z = (Zaffrel&)ctx;\n',
}

# file, its text (added to the clean tree, or in place of the clean file), the fault it reports
PLANTED = [
    # Includes in angle brackets follow the rules of quoted ones.
    ("stacking/merge.cpp", "#include <app/Zaffrel.h>\n", "stacking/merge.cpp:1: includes app/Zaffrel.h"),
    ("analysis/masks.cpp", "#include <io/ZaffrelIO.h>\n", "analysis/masks.cpp:1: includes io/ZaffrelIO.h"),
    ("imageops/geometry.cpp", "#include <stacking/accumulate_tmpl.h>\n",
     "imageops/geometry.cpp:1: includes stacking/accumulate_tmpl.h"),
    ("sdk/dng/info.cpp", "#include <app/ZaffrelCtx.h>\n", "sdk/dng/info.cpp:1: includes app/ZaffrelCtx.h"),
    # Casts to the merge object, by pointer or reference, and mergeObject outside its two files.
    ("analysis/exposure.cpp", "const Zaffrel* z = static_cast<const Zaffrel*>(&ctx);\n",
     "analysis/exposure.cpp:1: reaches the merge object behind the context record"),
    ("imageops/colour.cpp", "auto* z = dynamic_cast<Zaffrel const *>(&ctx);\n",
     "imageops/colour.cpp:1: reaches the merge object behind the context record"),
    ("stacking/median.cpp", "auto* z = reinterpret_cast<::Zaffrel*>(p);\n",
     "stacking/median.cpp:1: reaches the merge object behind the context record"),
    ("io/Output.cpp", "\nZaffrel& z = (Zaffrel&)ctx;\n", "io/Output.cpp:2: reaches the merge object behind the context record"),
    ("app/Stages.cpp", "Zaffrel& z = mergeObject(ctx);\n",
     "app/Stages.cpp:1: reaches the merge object behind the context record"),
    # tools/ is checked: it sees no test, benchmark or fuzz code, and does not branch on Windows.
    ("tools/make_series.cpp", '#include "tests/support/portable.h"\n', "tools/make_series.cpp:1: includes tests/support/portable.h"),
    ("tools/series/scene.h", "#include <bench/peers.h>\n", "tools/series/scene.h:1: includes bench/peers.h"),
    ("tools/make_series.cpp", "#ifdef _WIN32\n#endif\n",
     "tools/make_series.cpp:1: tells the systems apart outside platform/: #ifdef _WIN32"),
    # Windows conditionals live in platform/ alone, however they are spelt.
    ("app/CommandLine.cpp", "int a;\n#ifdef _WIN32\n#endif\n",
     "app/CommandLine.cpp:2: tells the systems apart outside platform/: #ifdef _WIN32"),
    ("app/PathChecks.cpp", "#  ifndef _WIN32\n#endif\n",
     "app/PathChecks.cpp:1: tells the systems apart outside platform/: #  ifndef _WIN32"),
    ("sdk/io/stream.cpp", "#if defined(_WIN32) && !defined(NDEBUG)\n#endif\n",
     "sdk/io/stream.cpp:1: tells the systems apart outside platform/: #if defined(_WIN32) && !defined(NDEBUG)"),
    ("io/Convert.cpp", "#if 0\n#elif defined __MINGW32__\n#endif\n",
     "io/Convert.cpp:2: tells the systems apart outside platform/: #elif defined __MINGW32__"),
]


def check(files):
    with tempfile.TemporaryDirectory() as root:
        for name, text in files.items():
            path = pathlib.Path(root, name)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text, encoding="utf-8")
        run = subprocess.run([sys.executable, str(CHECKER), root], capture_output=True, text=True)
        return run.returncode, run.stdout.splitlines()


class CheckLayers(unittest.TestCase):
    def test_clean_tree_passes(self):
        status, lines = check(CLEAN)
        self.assertEqual(status, 0, lines)

    def test_each_planted_fault_fails_and_is_named(self):
        for name, text, fault in PLANTED:
            with self.subTest(fault=fault):
                status, lines = check({**CLEAN, name: text})
                self.assertEqual(status, 1, lines)
                self.assertEqual(lines, [fault, "1 layering faults (rules: docs/architecture.md)"])


if __name__ == "__main__":
    unittest.main()
