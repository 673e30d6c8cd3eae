#!/usr/bin/python3
"""cmake/check_includes.py on small trees of two libraries, low and high (high links low)."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake", "check_includes.py")

# The tree every case starts from: high/high.cpp uses low's header, which is allowed.
TREE = {
    "low/low.h": "#pragma once\nint low();\n",
    "low/low.cpp": '#include "low/low.h"\n#include <vector>\nint low() { return 1; }\n',
    "high/high.h": "#pragma once\nint high();\n",
    "high/high.cpp": '#include "high/high.h"\n#include "low/low.h"\nint high() { return low(); }\n',
}
LAYERS = [
    "target low low",
    "file low low/low.h",
    "file low low/low.cpp",
    "target high high",
    "file high high/high.h",
    "file high high/high.cpp",
    "link high low",
]

# name, files changed or added, layer lines added, layer lines removed, exit status, expected text
CASES = [
    ("a tree that keeps the layers", {}, [], [], 0, ""),
    ("an include of a library above", {"low/low.cpp": '#include "low/low.h"\n\n  #  include "high/high.h"\n'}, [], [],
     1, "low/low.cpp:3: includes high/high.h of high, which low does not link"),
    ("an include by a relative name", {"low/low.cpp": '#include "low.h"\n#include "../high/high.h"\n'}, [], [], 1,
     "low/low.cpp:2: includes high/high.h of high, which low does not link"),
    ("links in a circle", {}, ["link low high"], [], 1, "the libraries link in a circle: high -> low -> high"),
    ("a header no library lists", {"high/extra.h": "#pragma once\n", "high/high.cpp": '#include "high/extra.h"\n'},
     [], [], 1, "high/high.cpp:1: includes high/extra.h, which no library lists"),
    ("a file outside its library's folder", {}, ["file low high/high.h"], ["file high high/high.h"], 1,
     "high/high.h: listed by low, whose folder is low/"),
    ("a header listed twice", {}, ["file low low/low.h"], [], 0, ""),
    ("a header listed by two libraries", {}, ["file high low/low.h"], [], 1,
     "low/low.h: listed by both low and high"),
    ("a listed file that is missing", {}, ["file low low/gone.cpp"], [], 1, "low/gone.cpp: listed by low but not there"),
]


def run_check(files, added, removed):
    with tempfile.TemporaryDirectory() as root:
        tree = dict(TREE)
        tree.update(files)
        for path, text in tree.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as out:
                out.write(text)
        layers = os.path.join(root, "layers.txt")
        with open(layers, "w") as out:
            out.write("\n".join([line for line in LAYERS if line not in removed] + added) + "\n")
        stamp = os.path.join(root, "checked")
        result = subprocess.run([sys.executable, CHECK, root, layers, "--stamp", stamp], capture_output=True, text=True)
        return result.returncode, result.stderr, os.path.exists(stamp)


class include_check(unittest.TestCase):
    def test_cases(self):
        for name, files, added, removed, status, text in CASES:
            with self.subTest(name):
                code, errors, stamped = run_check(files, added, removed)
                self.assertEqual(code, status, errors)
                self.assertEqual(stamped, status == 0)
                if text:
                    self.assertIn(text, errors)
                else:
                    self.assertEqual(errors, "")


if __name__ == "__main__":
    unittest.main()
