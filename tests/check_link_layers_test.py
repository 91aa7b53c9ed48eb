#!/usr/bin/env python3
"""The link check on three small archives built here: a lower one that calls up,
a middle one that calls down, and a top one that calls two layers down."""
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import check_link_layers  # noqa: E402

SOURCES = {
    # Calls a function only the middle layer defines.
    "lower": """
        int middle_value();
        int lower_value() { return middle_value() + 1; }
    """,
    "middle": """
        int lower_value();
        int middle_value() { return 2; }
        int middle_total() { return lower_value() + 1; }
    """,
    "top": """
        int lower_value();
        int top_total() { return lower_value() + 3; }
    """,
}


class LinkLayersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        root = pathlib.Path(cls.folder.name)
        compiler = os.environ.get("CXX", "c++")
        cls.archives = {}
        for name, text in SOURCES.items():
            source = root / f"{name}.cpp"
            source.write_text(text)
            subprocess.run([compiler, "-c", "-O0", "-o", str(root / f"{name}.o"), str(source)], check=True)
            archive = root / f"lib{name}.a"
            subprocess.run(["ar", "rcs", str(archive), str(root / f"{name}.o")], check=True)
            cls.archives[name] = str(archive)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def layers(self, below):
        return {name: (self.archives[name], below.get(name, [])) for name in SOURCES}

    def test_references_are_judged_by_the_layers_below(self):
        calls_up = "lower uses middle_value(), which only middle defines"
        for title, below, expected in [
            ("a layer below a layer below counts", {"middle": ["lower"], "top": ["middle"]}, [calls_up]),
            ("a layer not below does not", {"middle": ["lower"], "top": []},
             [calls_up, "top uses lower_value(), which only lower defines"]),
        ]:
            with self.subTest(title):
                self.assertEqual(expected, check_link_layers.check(self.layers(below)))

if __name__ == "__main__":
    unittest.main()
