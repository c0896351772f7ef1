#!/usr/bin/env python3
"""bench/run's reading of benchmark output, its tables, its choice of CPUs
and its exit status, without running a benchmark."""
import importlib.machinery
import importlib.util
import sys
import unittest
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[1]


def load_bench_run():
    loader = importlib.machinery.SourceFileLoader("bench_run", str(SOURCE / "bench" / "run"))
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader("bench_run", loader))
    loader.exec_module(module)
    return module


bench = load_bench_run()

# An unpacking benchmark's output as it prints it, with a floor for one row.
CAPTURED = [
    "package: 50.1 MB, 352 files",
    "RESULT\tunpack 50 MB vs bsdtar -xf\t0.086 s\t0.142 s\t0.606\tratio <= 1.0",
    "RESULT\tunpack 50 MB vs tar -xzf\t0.086 s\t0.383 s\t0.225\tratio <= 1.0",
    "RESULT\tunpack 50 MB, peak RSS\t65.5 MiB\t20.0 MiB\t3.275\tproject <= 82.1 MiB",
    "FLOOR\tunpack 50 MB vs bsdtar -xf\t0.050 s\tread 0.004 s\tinflate 0.031 s\tcreate 0.015 s",
]


def parsed(lines):
    rows, floors = [], {}
    others = [line for line in lines if not bench.parse_line(line, rows, floors)]
    return rows, floors, others


def row_of(text, name):
    return next(line for line in text.splitlines() if line.startswith(name))


class Floors(unittest.TestCase):
    def test_a_floor_shows_beside_its_row_with_the_distance_to_it(self):
        rows, floors, others = parsed(CAPTURED)
        self.assertEqual(others, ["package: 50.1 MB, 352 files"])
        self.assertEqual(bench.attach_floors(rows, floors), [])
        text = bench.table(rows, True)
        self.assertEqual(text.splitlines()[0].split(), ["name", "project", "peer", "ratio", "floor", "to", "floor",
                                                        "goal"])
        # 0.086 / 0.050
        self.assertRegex(row_of(text, "unpack 50 MB vs bsdtar"), r"0\.61x +0\.050 s +1\.72x +ratio <= 1\.0 +met$")
        # The same package's other rows have no floor of their own.
        self.assertRegex(row_of(text, "unpack 50 MB vs tar"), r"0\.23x +ratio <= 1\.0 +met$")
        self.assertRegex(row_of(text, "unpack 50 MB, peak RSS"), r"3\.27x +project <= 82\.1 MiB +met$")

    def test_without_floor_lines_the_table_is_as_before(self):
        rows, floors, _ = parsed(CAPTURED[:-1])
        self.assertEqual(floors, {})
        text = bench.table(rows, True)
        self.assertEqual(text.splitlines()[0].split(), ["name", "project", "peer", "ratio", "goal"])
        self.assertNotIn("floor", text)
        self.assertEqual(bench.table(rows, False).splitlines()[0].split(), ["name", "project", "peer", "ratio"])

    def test_malformed_floor_lines_are_refused(self):
        for line in ("FLOOR\tunpack\t0.050 s\tread 0.004 s\tinflate 0.031 s",
                     "FLOOR\tunpack\t0.050\tread 0.004 s\tinflate 0.031 s\tcreate 0.015 s",
                     "FLOOR\tunpack\t0.050 ms\tread 0.004 s\tinflate 0.031 s\tcreate 0.015 s",
                     "FLOOR\tunpack\t0.050 s\tread 0.004 s\tinflate 0.031 s\twrite 0.015 s",
                     "FLOOR\tunpack\t0.050 s\tread 0.004 s\tinflate fast\tcreate 0.015 s",
                     "RESULT\tunpack\t0.086 s\t0.142 s\t0.606"):
            with self.subTest(line=line), self.assertRaises(RuntimeError):
                parsed([line])

    def test_a_benchmark_run_keeps_its_rows_and_names_floors_of_unknown_rows(self):
        lines = CAPTURED + ["FLOOR\tunpack 50 MB renamed\t0.050 s\tread 0.004 s\tinflate 0.031 s\tcreate 0.015 s"]
        script = "import sys\nfor line in sys.argv[1:]:\n    print(line)\n"
        problems = []
        rows = bench.run_bench("unpack 50 MB", [sys.executable, "-c", script, *lines], problems)
        self.assertEqual([r["name"] for r in rows], ["unpack 50 MB vs bsdtar -xf", "unpack 50 MB vs tar -xzf",
                                                     "unpack 50 MB, peak RSS"])
        self.assertEqual(rows[0]["floor"], "0.050 s")
        self.assertEqual(problems, ["unpack 50 MB: floors of rows it did not print: unpack 50 MB renamed"])


class Cpus(unittest.TestCase):
    def test_the_list_as_taskset_takes_it(self):
        for cpus, text in (([4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14], "4-14"), ([4, 5], "4-5"), ([3], "3"),
                           ([9, 0, 4, 5, 6], "0,4-6,9")):
            with self.subTest(cpus=cpus):
                self.assertEqual(bench.cpu_text(cpus), text)

    def test_chosen_one_per_core_from_the_allowed_ones(self):
        own_core = lambda cpu: cpu  # noqa: E731
        two_threads = lambda cpu: cpu // 2  # noqa: E731  (0 and 1 share a core, 2 and 3...)
        for allowed, count, core, chosen in (
                (range(4, 15), 2, own_core, [4, 5]),
                ([0, 1, 2, 3], 2, two_threads, [0, 2]),
                ([1, 2, 3, 4], 3, two_threads, [1, 2, 4]),
                ([0, 1, 2, 3], 3, two_threads, [0, 1, 2]),  # two cores only: a sibling makes the third
                ([6, 7], 2, own_core, [6, 7])):
            with self.subTest(allowed=list(allowed), count=count):
                self.assertEqual(bench.choose_cpus(list(allowed), count, core), chosen)

    def test_more_cpus_than_the_run_may_use_is_refused(self):
        for count in (0, 3):
            with self.subTest(count=count), self.assertRaisesRegex(ValueError, "may use 2 CPUs \\(4-5\\)"):
                bench.choose_cpus([4, 5], count)

    def test_the_local_service_keeps_off_the_pinned_cpus_when_there_are_others(self):
        pinned = bench.Pass(list(range(4, 15)), 2)
        self.assertEqual(len(pinned.cpus), 2)
        self.assertEqual(pinned.service_cpus, bench.cpu_text(set(range(4, 15)) - set(pinned.cpus)))
        self.assertIsNone(bench.Pass([4, 5], 2).service_cpus)
        self.assertIsNone(bench.Pass(list(range(4, 15)), None).service_cpus)


class ExitStatus(unittest.TestCase):
    def test_a_goal_missed_on_either_cpu_set_fails_the_run(self):
        met = {"name": "a", "project": "1 s", "peer": "2 s", "ratio": "0.5", "goal": "ratio <= 1.0"}
        missed = dict(met, ratio="1.5")
        growth = dict(met, ratio="3.0", goal="-")

        def made(rows, problems=()):
            p = bench.Pass([4, 5], None)
            p.results, p.problems = list(rows), list(problems)
            return p
        for passes, status in (([[met, growth], [met]], 0),
                               ([[met], [missed]], 1),
                               ([[missed], [met]], 1),
                               ([[growth]], 0)):
            with self.subTest(passes=passes):
                self.assertEqual(bench.exit_status([made(rows) for rows in passes]), status)
        self.assertEqual(bench.exit_status([made([met]), made([missed], ["join: not run"])]), 2)


if __name__ == "__main__":
    unittest.main()
