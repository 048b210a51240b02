#!/usr/bin/env python3
"""The layering checker on small trees: what it lets through and what it refuses."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECKER = pathlib.Path(__file__).resolve().parents[2] / "tools" / "layering" / "check_layering.py"


def check(files: dict) -> subprocess.CompletedProcess:
    with tempfile.TemporaryDirectory() as root:
        for name, text in files.items():
            path = pathlib.Path(root, "src", name)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        return subprocess.run([sys.executable, str(CHECKER), root], capture_output=True, text=True)


BASE_OK = {"base/hex.h": "#pragma once\nnamespace quorvane::base {\nint parse();\n}\n"}


class LayeringTest(unittest.TestCase):
    def test_accepted(self):
        cases = {
            "downward include": {
                "image/decode.h": '#include "base/hex.h"\nnamespace quorvane::image::decoders {\nint f();\n}\n'},
            "forward declarations of another area": {
                "image/decode.h": "namespace quorvane::gpu {\nclass Context;\nstruct Buffer;\n"
                                  "enum class Kind : int;\n}  // namespace quorvane::gpu\n"
                                  "namespace quorvane::image {\nint f(gpu::Context&);\n}\n"},
            "namespace words in comments and strings": {
                "image/decode.cpp": '// namespace quorvane::gpu { int g(); }\n'
                                    'namespace quorvane::image {\nconst char* s = "namespace quorvane::x { int y; }";\n}\n'},
        }
        for name, files in cases.items():
            with self.subTest(name):
                result = check({**BASE_OK, **files})
                self.assertEqual(result.returncode, 0, result.stdout)

    def test_refused(self):
        cases = {
            "upward include": ({"base/up.h": '#include "image/decode.h"\n', "image/decode.h": ""},
                               "base may not include image"),
            "definition in another area's namespace": (
                {"image/decode.h": "namespace quorvane::base {\nint parse_more();\n}\n"},
                "defines names in namespace quorvane::base, not quorvane::image"),
            "definition directly in quorvane": (
                {"image/decode.h": "namespace quorvane {\nnamespace helpers {\nint f();\n}\n}\n"},
                "defines names in namespace quorvane, not quorvane::image"),
            "area missing from the table": ({"newarea/x.h": ""}, "area missing from the layering table"),
        }
        for name, (files, message) in cases.items():
            with self.subTest(name):
                result = check({**BASE_OK, **files})
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(message, result.stdout)


if __name__ == "__main__":
    unittest.main()
