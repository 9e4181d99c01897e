#!/usr/bin/env python3
"""Tests of scripts/check-size: which braces make a function and how long it is."""
import importlib.machinery
import pathlib
import subprocess
import sys
import tempfile
import types
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-size"
loader = importlib.machinery.SourceFileLoader("check_size", str(SCRIPT))
check_size = types.ModuleType("check_size")
loader.exec_module(check_size)


def lengths(text):
    return {head.split("(")[0].split()[-1]: last - first + 1 for head, first, last, _ in check_size.functions(text)}


def body(lines):
    return "\n".join(f"  x += {i};" for i in range(lines))


class FunctionsAreFound(unittest.TestCase):
    CASES = [
        ("free function", "int f(int x) {\n" + body(3) + "\n}\n", {"f": 5}),
        ("member with const and override",
         "int A::g() const override {\n" + body(1) + "\n}\n", {"A::g": 3}),
        ("trailing return type", "auto h() -> int {\n  return 1;\n}\n", {"h": 3}),
        ("inside a namespace and a class",
         "namespace n {\nclass C {\n  void m() {\n" + body(2) + "\n  }\n};\n}\n", {"m": 4}),
        ("constructor with braced member initialisers",
         "C::C(int a)\n    : x{a}, y(2), z{3} {\n" + body(2) + "\n}\n", {"C::C": 4}),
        ("a lambda counts toward its function",
         "void f() {\n  auto g = [] {\n" + body(3) + "\n  };\n}\n", {"f": 7}),
        ("braces in strings, raw strings, comments and macros are not code",
         'void f() {\n  s = "{{";\n  c = \'{\';\n  r = R"x({ )" })x";\n  // {\n  /* } */\n}\n'
         "#define M(a) { a }\n", {"f": 7}),
        ("digit separators, and character literals with a prefix",
         "void f() {\n  n = 1'000'000 + 0xFF'FF;\n  c = L'{';\n  d = L'\\\\';\n}\n", {"f": 5}),
        ("data initialisers and enums are not functions",
         "const Row table[] = {\n  {1, f(2)},\n};\nenum class E { a, b };\nstruct S { int a; };\n", {}),
        ("a TEST body is a function", "TEST(Suite, Name) {\n" + body(1) + "\n}\n", {"TEST": 3}),
    ]

    def test_cases(self):
        for name, text, expected in self.CASES:
            with self.subTest(name):
                self.assertEqual(lengths(text), expected)


class TheCheckReportsOffenders(unittest.TestCase):
    def run_check(self, files):
        with tempfile.TemporaryDirectory() as root:
            for name, text in files.items():
                (pathlib.Path(root) / name).write_text(text)
            return subprocess.run([sys.executable, str(SCRIPT), root], capture_output=True, text=True)

    def test_within_limits_passes(self):
        result = self.run_check({"a.cpp": "void f() {\n" + body(58) + "\n}\n"})
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_long_function_and_long_file_fail(self):
        result = self.run_check({"a.cpp": "void f() {\n" + body(59) + "\n}\n", "b.h": "int x;\n" * 601})
        self.assertEqual(result.returncode, 1)
        self.assertIn("a.cpp:1: f is 61 lines", result.stdout)
        self.assertIn("b.h: 601 lines", result.stdout)

    def test_inline_assembly_is_exempt(self):
        result = self.run_check({"a.cpp": 'void k() {\n  asm volatile("nop");\n' + body(70) + "\n}\n"})
        self.assertEqual(result.returncode, 0, result.stdout)


if __name__ == "__main__":
    unittest.main()
