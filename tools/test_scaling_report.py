#!/usr/bin/env python3
"""Tests of tools/scaling_report.py: a tiny real run, its environment, its checks and its errors.

The program under test comes from VT_PROGRAM (CTest sets it to the built
target); gnuplot must be installed, since the real run draws its plot.
"""

import csv
import io
import math
import os
import stat
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import scaling_report  # noqa: E402

TOOL = os.path.join(HERE, "scaling_report.py")
PROGRAM = os.environ.get("VT_PROGRAM") or scaling_report.default_program()
HEADER = ["n", "buckets", "cores", "wait_policy", "repeats", "wall_s", "cpu_s", "wall_1t_s",
          "cpu_1t_s", "speedup", "efficiency", "check"]
# Prints "1 2 ... N \n" twice and a fixed Total waktu, logging its bucket count
# and OpenMP environment to $FAKE_LOG when that is set.
VALID_FAKE = r"""#!/bin/sh
read n
[ -n "$FAKE_LOG" ] && echo "$1 ${OMP_THREAD_LIMIT-unset} ${OMP_WAIT_POLICY-unset} ${OMP_NUM_THREADS-unset}" >> "$FAKE_LOG"
line=$(seq -s ' ' 1 "$n")
printf '%s \n%s \nTotal waktu 0.000100' "$line" "$line"
"""


def run_tool(args, cwd, env=None):
    """Runs the tool by its path in cwd and returns the completed process, output as text."""
    return subprocess.run([TOOL, *args], cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=600)


def write_script(directory, name, text):
    """Writes an executable script and returns its path."""
    path = os.path.join(directory, name)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    return path


def read_csv(path):
    """Returns the CSV file's header and its rows as dicts."""
    with open(path, newline="") as f:
        reader = csv.DictReader(f)
        return reader.fieldnames, list(reader)


class RealProgramRun(unittest.TestCase):
    """A tiny run of the built program: one row per case, consistent ratios, a PNG.

    --cores 2 puts B=4 past the cores on any machine, where the efficiency's
    denominator stops growing with B.
    """

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        os.mkdir(os.path.join(cls.dir.name, "out"))
        cls.proc = run_tool(["--program", PROGRAM, "--sizes", "200,1", "--buckets", "4,1,2",
                             "--repeats", "1", "--cores", "2", "--csv", "out/t.csv",
                             "--plot", "out/t.png"],
                            cwd=cls.dir.name)
        cls.header, cls.rows = (read_csv(os.path.join(cls.dir.name, "out", "t.csv"))
                                if cls.proc.returncode == 0 else (None, []))

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_succeeds_with_progress_for_every_run(self):
        self.assertEqual(self.proc.returncode, 0, self.proc.stderr)
        progress = [line for line in self.proc.stderr.splitlines() if "/12]" in line]
        self.assertEqual(len(progress), 12, self.proc.stderr)  # 2 sizes x 3 B x 2 modes

    def test_csv_has_one_row_per_case_in_order(self):
        self.assertEqual(self.header, HEADER)
        cases = [(int(r["n"]), int(r["buckets"])) for r in self.rows]
        self.assertEqual(cases, [(1, 1), (1, 2), (1, 4), (200, 1), (200, 2), (200, 4)])

    def test_rows_record_the_run_and_pass_the_check(self):
        for r in self.rows:
            with self.subTest(n=r["n"], b=r["buckets"]):
                self.assertEqual(r["check"], "ok")
                self.assertEqual(r["wait_policy"], "passive")
                self.assertEqual(r["repeats"], "1")
                self.assertEqual(r["cores"], "2")
                for column in ("wall_s", "wall_1t_s"):
                    self.assertGreater(float(r[column]), 0)
                for column in ("cpu_s", "cpu_1t_s"):
                    self.assertGreaterEqual(float(r[column]), 0)

    def test_speedup_and_efficiency_follow_from_the_times(self):
        for r in self.rows:
            with self.subTest(n=r["n"], b=r["buckets"]):
                speedup = float(r["wall_1t_s"]) / float(r["wall_s"])
                self.assertTrue(math.isclose(float(r["speedup"]), speedup, rel_tol=1e-6))
                ideal = min(int(r["buckets"]), int(r["cores"]))
                self.assertTrue(math.isclose(float(r["efficiency"]), speedup / ideal,
                                             rel_tol=1e-6))

    def test_table_has_a_line_per_case(self):
        lines = self.proc.stdout.splitlines()
        self.assertIn("OMP_WAIT_POLICY=passive", lines[0])
        self.assertEqual(lines[1].split(), ["N", "B", "wall_s", "cpu_s", "wall_1t_s",
                                            "cpu_1t_s", "speedup", "efficiency", "check"])
        cells = [line.split() for line in lines[2:]]
        self.assertEqual([(c[0], c[1], c[-1]) for c in cells],
                         [(n, b, "ok") for n in ("1", "200") for b in ("1", "2", "4")])

    def test_plot_is_a_png(self):
        with open(os.path.join(self.dir.name, "out", "t.png"), "rb") as f:
            data = f.read()
        self.assertTrue(data.startswith(b"\x89PNG\r\n\x1a\n"))
        self.assertGreater(len(data), 5000)


class RunEnvironment(unittest.TestCase):
    """Each B runs as is and under OMP_THREAD_LIMIT=1, with the chosen wait policy only."""

    def test_modes_repeats_and_policy_reach_the_program(self):
        with tempfile.TemporaryDirectory() as d:
            fake = write_script(d, "fake", VALID_FAKE)
            log = os.path.join(d, "log")
            env = dict(os.environ, FAKE_LOG=log, OMP_THREAD_LIMIT="7", OMP_NUM_THREADS="3")
            proc = run_tool(["--program", fake, "--sizes", "5", "--buckets", "1,3",
                             "--repeats", "2", "--wait-policy", "ACTIVE"], cwd=d, env=env)
            self.assertEqual(proc.returncode, 0, proc.stderr)
            with open(log) as f:
                calls = sorted(f.read().splitlines())
            self.assertEqual(calls, sorted(2 * [f"{b} {limit} active unset"
                                                for b in (1, 3) for limit in ("1", "unset")]))
            _, rows = read_csv(os.path.join(d, "scaling.csv"))
            self.assertEqual([r["wait_policy"] for r in rows], ["active", "active"])
            self.assertEqual([int(r["cores"]) for r in rows], 2 * [os.cpu_count()])
            self.assertEqual([float(r["cpu_s"]) for r in rows], [0.0001, 0.0001])
            self.assertTrue(os.path.getsize(os.path.join(d, "scaling.png")) > 0)


class OutputCheck(unittest.TestCase):
    """verify_output accepts exactly the promised listing, whatever the read size."""

    GOOD = b"2 3 1 \n1 2 3 \nTotal waktu 0.001234"
    BAD = [
        ("line 2 out of order", b"2 3 1 \n1 3 2 \nTotal waktu 0.100000", "item 2 is 3, not 2"),
        ("line 2 short", b"2 3 1 \n1 2 \nTotal waktu 0.100000", "line 2 is not 1..3: it has 2 items"),
        ("line 2 long", b"2 3 1 \n1 2 3 4 \nTotal waktu 0.100000", "more than 3 items"),
        ("line 1 repeats", b"2 2 1 \n1 2 3 \nTotal waktu 0.100000", "item 2 is 2, seen before"),
        ("line 1 out of range", b"4 3 1 \n1 2 3 \nTotal waktu 0.100000", "item 1 is 4"),
        ("line 1 short", b"2 1 \n1 2 3 \nTotal waktu 0.100000", "line 1 is not a permutation"),
        ("no space after last", b"2 3 1\n1 2 3 \nTotal waktu 0.100000", "not followed by a space"),
        ("two spaces", b"2 3  1 \n1 2 3 \nTotal waktu 0.100000", "item 3 is ''"),
        ("leading zero", b"2 3 1 \n01 2 3 \nTotal waktu 0.100000", "item 1 is '01'"),
        ("sign", b"+2 3 1 \n1 2 3 \nTotal waktu 0.100000", "item 1 is '+2'"),
        ("endless item", b"2 3 1 \n1 2 3" + b"3" * 100, "longer than any 32-bit integer"),
        ("no timing", b"2 3 1 \n1 2 3 \n", "line 3 is ''"),
        ("five decimals", b"2 3 1 \n1 2 3 \nTotal waktu 0.10000", "line 3 is"),
        ("newline after timing", b"2 3 1 \n1 2 3 \nTotal waktu 0.100000\n", "line 3 is"),
        ("junk after timing", b"2 3 1 \n1 2 3 \nTotal waktu 0.100000" + b" " * 100, "line 3 is"),
        ("cut off", b"2 3 1 \n1 2", "ends before the end of the line"),
    ]
    CHUNKS = [1, 2, 3, 5, 8, scaling_report.CHUNK_BYTES]

    def test_good_output_gives_the_timing(self):
        for chunk in self.CHUNKS:
            with self.subTest(chunk=chunk):
                self.assertEqual(scaling_report.verify_output(io.BytesIO(self.GOOD), 3, chunk),
                                 0.001234)

    def test_single_element(self):
        self.assertEqual(scaling_report.verify_output(io.BytesIO(b"1 \n1 \nTotal waktu 0.500000"), 1),
                         0.5)

    def test_bad_output_is_named(self):
        for name, output, message in self.BAD:
            for chunk in self.CHUNKS:
                with self.subTest(name, chunk=chunk):
                    with self.assertRaises(scaling_report.CheckFailed) as caught:
                        scaling_report.verify_output(io.BytesIO(output), 3, chunk)
                    self.assertIn(message, str(caught.exception))


class FailedRuns(unittest.TestCase):
    """A wrong listing or a failing program is reported and ends with exit status 1."""

    CASES = [
        ("unsorted", "#!/bin/sh\nprintf '2 1 3 \\n1 3 2 \\nTotal waktu 0.100000'\n",
         "line 2 is not 1..3: item 2 is 3, not 2"),
        ("crashing", "#!/bin/sh\necho 'cannot allocate' >&2\nexit 3\n",
         "exit status 3: cannot allocate"),
    ]

    def test_failure_is_reported_and_recorded(self):
        for name, script, message in self.CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as d:
                fake = write_script(d, "fake", script)
                proc = run_tool(["--program", fake, "--sizes", "3", "--buckets", "1,2",
                                 "--repeats", "2"], cwd=d)
                self.assertEqual(proc.returncode, 1, proc.stderr)
                self.assertIn(f"check failed: N=3 B=1 B threads: 2 of 2 runs failed; first: "
                              f"{message}", proc.stderr)
                _, rows = read_csv(os.path.join(d, "scaling.csv"))
                self.assertEqual([r["check"] for r in rows], ["failed", "failed"])


class UsageErrors(unittest.TestCase):
    """Options the tool cannot use stop it at once with a message and exit status 2."""

    def test_bad_options(self):
        with tempfile.TemporaryDirectory() as d:
            plain = os.path.join(d, "plain")
            open(plain, "w").close()
            cases = [
                (["--program", os.path.join(d, "missing")], "program not found"),
                (["--program", plain], "program is not an executable file"),
                (["--program", d], "program is not an executable file"),
                (["--sizes", "abc"], "expected comma-separated integers"),
                (["--sizes", "10,0"], "every value must lie in 1..2147483647"),
                (["--buckets", "1,,2"], "expected comma-separated integers"),
                (["--buckets", "4294967296"], "every value must lie in 1..2147483647"),
                (["--repeats", "0"], "must be at least 1"),
                (["--wait-policy", "spin"], "invalid choice"),
                (["--cores", "x"], "expected an integer"),
                (["--frobnicate"], "unrecognized arguments"),
                (["--gnuplot", os.path.join(d, "no-gnuplot")], "gnuplot not found"),
                (["--csv", os.path.join(d, "no", "t.csv")], "not a writable directory"),
                (["--plot", os.path.join(d, "no", "t.png")], "not a writable directory"),
            ]
            for args, message in cases:
                with self.subTest(args=args):
                    proc = run_tool(["--program", PROGRAM, *args], cwd=d)
                    self.assertEqual(proc.returncode, 2, proc.stderr)
                    self.assertIn(message, proc.stderr)
                    self.assertEqual(proc.stdout, "")
            self.assertEqual(sorted(os.listdir(d)), ["plain"])


class DefaultBucketCounts(unittest.TestCase):
    """The default sweep doubles from 1 and ends at twice the cores."""

    def test_table(self):
        for cores, expected in [(1, [1, 2]), (2, [1, 2, 4]), (3, [1, 2, 4, 6]),
                                (4, [1, 2, 4, 8]), (15, [1, 2, 4, 8, 16, 30])]:
            with self.subTest(cores=cores):
                self.assertEqual(scaling_report.default_bucket_counts(cores), expected)


if __name__ == "__main__":
    unittest.main(verbosity=2)
