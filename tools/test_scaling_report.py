#!/usr/bin/env python3
"""Tests of tools/scaling_report.py and tools/scaling_plots.py.

Tiny real runs of the built program and, when VT_PHASES_PROGRAM names it (CTest
does when the target is built), of the phase-timed build; fake programs for
what reaches each run, the printed figures, weak scaling, the noise warning and
the failures; canned listings for the checker; a canned CSV for the plots.
gnuplot must be installed, since the runs draw their plots.
"""

import csv
import io
import json
import math
import os
import stat
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import scaling_plots  # noqa: E402
import scaling_report  # noqa: E402

TOOL = os.path.join(HERE, "scaling_report.py")
PLOTTER = os.path.join(HERE, "scaling_plots.py")
FIXTURE_CSV = os.path.join(HERE, "testdata", "phases-sample.csv")
PROGRAM = os.environ.get("VT_PROGRAM") or scaling_report.default_program()
PHASES_PROGRAM = os.environ.get("VT_PHASES_PROGRAM")
MPI_PROGRAM = os.environ.get("VT_MPI_PROGRAM")
# The parts the phase-timed build reports, in run order, and the launcher's own.
PARTS = ["startup", "randomarr", "first_listing", "allocation", "limits", "distribution",
         "offsets", "team_start", "bucket_work", "region_end", "second_listing", "timing_line",
         "release", "exit"]
PROVENANCE_KEYS = ["cpu", "cores", "memory", "kernel", "compiler", "openmp_runtime",
                   "wait_policy", "commit", "date"]
# Columns that name a case or a setting rather than hold a measured figure.
IDENTITY_COLUMNS = {"mode", "n", "per_bucket", "buckets", "ranks", "threads", "cores",
                    "wait_policy", "repeats", "team", "check"}
# Prints "1 2 ... N \n" twice and a fixed Total waktu, logging its bucket count,
# N and environment to $FAKE_LOG when that is set; sleeps $FAKE_SLEEP seconds,
# or the next of the comma-separated $FAKE_SLEEPS (counted in $FAKE_LOG's lines).
VALID_FAKE = r"""#!/bin/sh
read n
if [ -n "$FAKE_LOG" ]; then
  echo "$1 $n ${OMP_THREAD_LIMIT-unset} ${OMP_WAIT_POLICY-unset} ${OMP_NUM_THREADS-unset} ${VT_PHASES_LAUNCH_NS:+launch}" >> "$FAKE_LOG"
fi
if [ -n "$FAKE_SLEEPS" ]; then
  runs=$(wc -l < "$FAKE_LOG")
  sleep "$(echo "$FAKE_SLEEPS" | cut -d, -f"$runs")"
fi
[ -n "$FAKE_SLEEP" ] && sleep "$FAKE_SLEEP"
line=$(seq -s ' ' 1 "$n")
printf '%s \n%s \nTotal waktu 0.000100' "$line" "$line"
"""
# A phase-timed fake: the same listings, every part timed on CLOCK_MONOTONIC
# from VT_PHASES_LAUNCH_NS, the bucket work a sleep of $FAKE_WORK seconds with
# B threads and B times that with one.
FAKE_PHASES = f"#!{sys.executable}\n" + r"""
import json, os, sys, time
marks = [int(os.environ["VT_PHASES_LAUNCH_NS"])]
mark = lambda: marks.append(time.monotonic_ns())
b, n = int(sys.argv[1]), int(sys.stdin.readline())
single = os.environ.get("OMP_THREAD_LIMIT") == "1"
mark()                                         # startup
line = "".join(f"{i} " for i in range(1, n + 1)) + "\n"
mark()                                         # randomarr
sys.stdout.write(line)
for _ in range(6):                             # first_listing .. team_start
    mark()
time.sleep(float(os.environ.get("FAKE_WORK", "0")) * (b if single else 1))
mark()                                         # bucket_work
mark()                                         # region_end
sys.stdout.write(line)
mark()                                         # second_listing
sys.stdout.write("Total waktu 0.000100")
sys.stdout.flush()
mark()                                         # timing_line
mark()                                         # release
names = ["startup", "randomarr", "first_listing", "allocation", "limits", "distribution",
         "offsets", "team_start", "bucket_work", "region_end", "second_listing", "timing_line",
         "release"]
parts = [{"name": name, "wall_s": (marks[i + 1] - marks[i]) / 1e9,
          "cpu_s": (marks[i + 1] - marks[i]) / 1e9} for i, name in enumerate(names)]
spread = {"min": 0.001, "max": 0.002, "sum": 0.003}
print(json.dumps({"vt_phases": 1, "b": b, "n": n, "team": 1 if single else b,
                  "runtime": "fakeomp", "launch": "env", "start_ns": marks[0],
                  "end_ns": marks[-1], "parts": parts, "future_key": [1, 2],
                  "threads": {k: spread for k in ("work_wall_s", "work_cpu_s", "wait_wall_s",
                                                  "start_wall_s")},
                  "total_waktu_s": 0.0001}), file=sys.stderr)
"""


def run_tool(args, cwd, env=None, tool=TOOL):
    """Runs the tool by its path in cwd and returns the completed process, output as text."""
    return subprocess.run([tool, *args], cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=600)


def write_script(directory, name, text):
    """Writes an executable script and returns its path."""
    path = os.path.join(directory, name)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    return path


def read_csv(path):
    """Returns the CSV file's header and its rows as dicts, past its '#' lines."""
    with open(path, newline="") as f:
        reader = csv.DictReader(line for line in f if not line.startswith("#"))
        return reader.fieldnames, list(reader)


def read_facts(path):
    """Returns the CSV file's '# key: value' lines as a dict."""
    with open(path) as f:
        pairs = [line[1:].partition(":") for line in f if line.startswith("#")]
    return {key.strip(): value.strip() for key, _, value in pairs}


def is_png(path):
    """Whether the file exists and starts as a PNG of some size."""
    if not os.path.exists(path):
        return False
    with open(path, "rb") as f:
        data = f.read()
    return data.startswith(b"\x89PNG\r\n\x1a\n") and len(data) > 5000


def parse_table(stdout):
    """The first table of the tool's standard output as dicts keyed by its headings."""
    lines = stdout.splitlines()
    header = lines[1].split()
    rows = []
    for line in lines[2:]:
        if not line.strip():
            break
        rows.append(dict(zip(header, line.split())))
    return rows


def close(a, b, rel):
    """Whether a and b agree within the relative tolerance (both NaN counts as agreeing)."""
    if math.isnan(a) and math.isnan(b):
        return True
    return math.isclose(a, b, rel_tol=rel, abs_tol=1e-12)


class RealProgramRun(unittest.TestCase):
    """A tiny run of the built program: one row per case, consistent ratios, the plots.

    --cores 2 puts B=4 past the cores on any machine, where the efficiency's
    denominator stops growing with B. --no-phases keeps to the ordinary build
    even where the phase-timed one lies beside it.
    """

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        os.mkdir(os.path.join(cls.dir.name, "out"))
        cls.proc = run_tool(["--program", PROGRAM, "--no-phases", "--sizes", "200,1",
                             "--buckets", "4,1,2", "--repeats", "1", "--cores", "2",
                             "--csv", "out/t.csv", "--plots", "out/t"],
                            cwd=cls.dir.name)
        cls.csv = os.path.join(cls.dir.name, "out", "t.csv")
        cls.header, cls.rows = read_csv(cls.csv) if cls.proc.returncode == 0 else (None, [])

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_succeeds_with_progress_for_every_run(self):
        self.assertEqual(self.proc.returncode, 0, self.proc.stderr)
        progress = [line for line in self.proc.stderr.splitlines() if "/12]" in line]
        self.assertEqual(len(progress), 12, self.proc.stderr)  # 2 sizes x 3 B x 2 modes

    def test_csv_has_one_row_per_case_in_order(self):
        self.assertEqual(self.header[:7], ["mode", "n", "per_bucket", "buckets", "cores",
                                           "wait_policy", "repeats"])
        self.assertNotIn("par_s", self.header)
        cases = [(r["mode"], int(r["n"]), int(r["buckets"])) for r in self.rows]
        self.assertEqual(cases, [("strong", n, b) for n in (1, 200) for b in (1, 2, 4)])

    def test_rows_record_the_run_and_pass_the_check(self):
        for r in self.rows:
            with self.subTest(n=r["n"], b=r["buckets"]):
                self.assertEqual(r["check"], "ok")
                self.assertEqual((r["wait_policy"], r["repeats"], r["cores"]),
                                 ("passive", "1", "2"))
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

    def test_provenance_names_the_machine_and_the_build(self):
        facts = read_facts(self.csv)
        self.assertEqual([k for k in PROVENANCE_KEYS if not facts.get(k)], [])
        self.assertRegex(facts["compiler"], r"GCC: \(.*\) \d|clang version \d")
        self.assertIn(facts["openmp_runtime"], ("libgomp", "libomp"))
        self.assertEqual(facts["wait_policy"], "OMP_WAIT_POLICY=passive")
        # Without git the commit is read from .git itself, and changes are not known.
        self.assertRegex(facts["commit"], r"^[0-9a-f]{12}( \+ changes)?$")

    def test_table_has_a_line_per_case(self):
        lines = self.proc.stdout.splitlines()
        self.assertIn("OMP_WAIT_POLICY=passive", lines[0])
        self.assertEqual(lines[1].split(), ["mode", "N", "B", "wall_s", "cpu_s", "wall_1t_s",
                                            "cpu_1t_s", "speedup", "efficiency", "check"])
        cells = [line.split() for line in lines[2:]]
        self.assertEqual([(c[0], c[1], c[2], c[-1]) for c in cells],
                         [("strong", n, b, "ok") for n in ("1", "200") for b in ("1", "2", "4")])

    def test_plots_are_pngs_and_need_no_breakdown(self):
        out = os.path.join(self.dir.name, "out")
        self.assertEqual(sorted(os.listdir(out)),
                         ["t-speedup.png", "t-time.png", "t.csv", "t.json"])
        for name in ("t-speedup.png", "t-time.png"):
            self.assertTrue(is_png(os.path.join(out, name)), name)


@unittest.skipUnless(PHASES_PROGRAM, "VT_PHASES_PROGRAM is not set: no phase-timed build")
class RealPhasesRun(unittest.TestCase):
    """A tiny run of the phase-timed build: its parts and the launcher's exit add up to the wall time."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.proc = run_tool(["--program", PROGRAM, "--phases", PHASES_PROGRAM,
                             "--sizes", "3000", "--per-bucket", "400", "--buckets", "1,3",
                             "--repeats", "1", "--cores", "2"], cwd=cls.dir.name)
        cls.csv = os.path.join(cls.dir.name, "scaling.csv")
        cls.header, cls.rows = read_csv(cls.csv) if cls.proc.returncode == 0 else (None, [])

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_parts_add_up_to_the_wall_time(self):
        self.assertEqual(self.proc.returncode, 0, self.proc.stderr)
        self.assertEqual(len(self.rows), 4)
        for r in self.rows:
            for suffix, wall in (("_s", "wall_s"), ("_1t_s", "wall_1t_s")):
                with self.subTest(mode=r["mode"], n=r["n"], b=r["buckets"], run=wall):
                    parts = [float(r[f"part_{name}{suffix}"]) for name in PARTS]
                    self.assertEqual([p for p in parts if not p >= 0], [])
                    measured = float(r[wall])
                    self.assertLessEqual(abs(sum(parts) - measured), max(0.05 * measured, 0.002),
                                         dict(zip(PARTS, parts)))

    def test_parallel_speedup_and_amdahl_follow_from_the_parts(self):
        for r in self.rows:
            with self.subTest(mode=r["mode"], n=r["n"], b=r["buckets"]):
                region = ["team_start", "bucket_work", "region_end"]
                par = sum(float(r[f"part_{name}_s"]) for name in region)
                par_1t = sum(float(r[f"part_{name}_1t_s"]) for name in region)
                self.assertTrue(close(float(r["par_s"]), par, 1e-6))
                self.assertTrue(close(float(r["par_speedup"]), par_1t / par, 1e-6))
                f = (float(r["wall_1t_s"]) - par_1t) / float(r["wall_1t_s"])
                self.assertTrue(close(float(r["serial_fraction"]), f, 1e-6))
                threads = min(int(r["buckets"]), 2)
                self.assertTrue(close(float(r["amdahl_speedup"]), 1 / (f + (1 - f) / threads),
                                      1e-6))
                self.assertEqual(int(r["team"]), int(r["buckets"]))

    def test_the_breakdown_is_drawn_with_the_runtime_named(self):
        self.assertTrue(is_png(os.path.join(self.dir.name, "scaling-breakdown.png")))
        self.assertIn(read_facts(self.csv)["openmp_runtime"], ("libgomp", "libomp"))


class PrintedFigures(unittest.TestCase):
    """With a phase-timed fake: what is printed follows from the medians printed beside it."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        fake = write_script(cls.dir.name, "fake_phases", FAKE_PHASES)
        env = dict(os.environ, FAKE_WORK="0.03")
        cls.proc = run_tool(["--program", PROGRAM, "--phases", fake, "--sizes", "10",
                             "--buckets", "1,2", "--repeats", "3", "--cores", "15",
                             "--no-plots"], cwd=cls.dir.name, env=env)
        cls.csv = os.path.join(cls.dir.name, "scaling.csv")

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_table_ratios_follow_from_its_medians(self):
        self.assertEqual(self.proc.returncode, 0, self.proc.stderr)
        rows = parse_table(self.proc.stdout)
        self.assertEqual([(r["mode"], r["B"]) for r in rows], [("strong", "1"), ("strong", "2")])
        for r in rows:
            with self.subTest(b=r["B"]):
                # Times have four decimals and are at least 0.03 s: 0.2 % apart at most.
                for ratio, over, under in (("speedup", "wall_1t_s", "wall_s"),
                                           ("par_speedup", "par_1t_s", "par_s")):
                    expected = float(r[over]) / float(r[under])
                    self.assertLessEqual(abs(float(r[ratio]) - expected), 0.005 + 0.004 * expected)
                threads = min(int(r["B"]), 15)
                self.assertAlmostEqual(float(r["efficiency"]), float(r["speedup"]) / threads,
                                       delta=0.006)
                f = float(r["serial_frac"])
                self.assertAlmostEqual(float(r["amdahl"]), 1 / (f + (1 - f) / threads),
                                       delta=0.006)

    def test_every_median_has_its_minimum_and_maximum_beside_it(self):
        header, rows = read_csv(self.csv)
        figures = [c for c in header if c not in IDENTITY_COLUMNS
                   and not c.endswith(("_min", "_max"))]
        self.assertIn("part_exit_s", figures)
        self.assertIn("amdahl_speedup", figures)
        for name in figures:
            at = header.index(name)
            self.assertEqual(header[at + 1:at + 3], [name + "_min", name + "_max"])
            for r in rows:
                low, mid, high = (float(r[name + s]) for s in ("_min", "", "_max"))
                self.assertTrue(low <= mid <= high, f"{name}: {low} {mid} {high}")

    def test_the_json_export_holds_the_csv(self):
        header, rows = read_csv(self.csv)
        with open(os.path.join(self.dir.name, "scaling.json")) as f:
            document = json.load(f)
        self.assertEqual(document["provenance"], read_facts(self.csv))
        self.assertEqual(document["columns"], header)
        self.assertEqual(len(document["rows"]), len(rows))
        for exported, row in zip(document["rows"], rows):
            for column in header:
                cell, value = row[column], exported[column]
                if cell == "":
                    self.assertIsNone(value, column)
                elif isinstance(value, str):
                    self.assertEqual(value, cell)
                else:
                    self.assertTrue(close(float(cell), float(value), 1e-8), column)
        self.assertEqual(document["provenance"]["openmp_runtime"], "fakeomp")


class RunEnvironment(unittest.TestCase):
    """Each B runs as is and under OMP_THREAD_LIMIT=1, with the chosen wait policy only."""

    def test_modes_repeats_and_policy_reach_the_program(self):
        for policy, seen in (("ACTIVE", "active"), ("unset", "unset")):
            with self.subTest(policy), tempfile.TemporaryDirectory() as d:
                fake = write_script(d, "fake", VALID_FAKE)
                log = os.path.join(d, "log")
                env = dict(os.environ, FAKE_LOG=log, OMP_THREAD_LIMIT="7", OMP_NUM_THREADS="3",
                           OMP_WAIT_POLICY="active", VT_PHASES_LAUNCH_NS="12")
                proc = run_tool(["--program", fake, "--sizes", "5", "--buckets", "1,3",
                                 "--repeats", "2", "--wait-policy", policy], cwd=d, env=env)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                with open(log) as f:
                    calls = sorted(line.strip() for line in f)
                self.assertEqual(calls, sorted(2 * [f"{b} 5 {limit} {seen} unset"
                                                    for b in (1, 3) for limit in ("1", "unset")]))
                _, rows = read_csv(os.path.join(d, "scaling.csv"))
                self.assertEqual([r["wait_policy"] for r in rows], [seen, seen])
                self.assertEqual([int(r["cores"]) for r in rows], 2 * [os.cpu_count()])
                self.assertEqual([float(r["cpu_s"]) for r in rows], [0.0001, 0.0001])
                self.assertTrue(is_png(os.path.join(d, "scaling-time.png")))

    def test_the_phase_timed_build_beside_the_program_is_used(self):
        for options, phased in (([], True), (["--no-phases"], False)):
            with self.subTest(options=options), tempfile.TemporaryDirectory() as d:
                program = write_script(d, "vornikel_tasphrine", VALID_FAKE)
                write_script(d, scaling_report.PHASES_NAME, FAKE_PHASES)
                proc = run_tool(["--program", program, "--sizes", "4", "--buckets", "2",
                                 "--repeats", "1", "--no-plots", *options], cwd=d)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                header, rows = read_csv(os.path.join(d, "scaling.csv"))
                self.assertEqual("part_exit_s" in header, phased)
                self.assertEqual("phase-timed" in read_facts(os.path.join(d, "scaling.csv"))
                                 ["measured"], phased)


class WeakScaling(unittest.TestCase):
    """--per-bucket K runs N = K x B for each B, beside any fixed sizes, each row saying its mode."""

    def test_sizes_are_k_times_b(self):
        with tempfile.TemporaryDirectory() as d:
            fake = write_script(d, "fake", VALID_FAKE)
            log = os.path.join(d, "log")
            proc = run_tool(["--program", fake, "--per-bucket", "7,3", "--sizes", "5",
                             "--buckets", "1,2,5", "--repeats", "1"], cwd=d,
                            env=dict(os.environ, FAKE_LOG=log))
            self.assertEqual(proc.returncode, 0, proc.stderr)
            with open(log) as f:
                runs = sorted({tuple(map(int, line.split()[:2])) for line in f})
            strong = [(b, 5) for b in (1, 2, 5)]
            weak = [(b, k * b) for k in (3, 7) for b in (1, 2, 5)]
            self.assertEqual(runs, sorted(set(strong + weak)))
            _, rows = read_csv(os.path.join(d, "scaling.csv"))
            self.assertEqual([(r["mode"], r["per_bucket"], int(r["n"]), int(r["buckets"]))
                              for r in rows],
                             [("strong", "", 5, b) for b in (1, 2, 5)]
                             + [("weak", str(k), k * b, b) for k in (3, 7) for b in (1, 2, 5)])
            table = parse_table(proc.stdout)
            self.assertEqual([(r["mode"], r["K"], r["N"]) for r in table][2:5],
                             [("strong", "-", "5"), ("weak", "3", "3"), ("weak", "3", "6")])
            self.assertIn("weak", read_facts(os.path.join(d, "scaling.csv"))["mode"])


class NoiseWarning(unittest.TestCase):
    """A case whose slowest run takes over 1.5 times its fastest is named on standard error."""

    def test_varying_times_warn_and_steady_ones_do_not(self):
        # The runs go B threads, 1 thread, B threads, 1 thread: each mode gets
        # one short and one long run when varying. The steady runs are long
        # enough that a busy machine's start-up delays stay far below half.
        for name, sleeps, warned in (("varying", "0.01,0.01,0.3,0.3", True),
                                     ("steady", "0.4,0.4,0.4,0.4", False)):
            with self.subTest(name), tempfile.TemporaryDirectory() as d:
                fake = write_script(d, "fake", VALID_FAKE)
                env = dict(os.environ, FAKE_LOG=os.path.join(d, "log"), FAKE_SLEEPS=sleeps)
                proc = run_tool(["--program", fake, "--sizes", "3", "--buckets", "2",
                                 "--repeats", "2", "--no-plots"], cwd=d, env=env)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                warnings = [line for line in proc.stderr.splitlines() if "warning:" in line]
                if warned:
                    self.assertEqual(len(warnings), 2, proc.stderr)
                    self.assertIn("strong N=3 B=2: wall time, B threads ranges from", warnings[0])
                    self.assertIn("strong N=3 B=2: wall time, 1 thread ranges from", warnings[1])
                else:
                    self.assertEqual(warnings, [])


class CommitWithoutGit(unittest.TestCase):
    """The provenance's commit read from .git's files, as on a machine without git."""

    COMMIT = "0123456789abcdef0123456789abcdef01234567"

    def test_reads_loose_and_packed_refs_and_detached_heads(self):
        COMMIT_LINE = self.COMMIT + "\n"
        cases = [
            ("loose ref", "ref: refs/heads/main\n", {"refs/heads/main": COMMIT_LINE}, "0123456789ab"),
            ("packed ref", "ref: refs/heads/main\n",
             {"packed-refs": "# pack-refs with: peeled\n" + COMMIT_LINE.strip() + " refs/heads/main\n"},
             "0123456789ab"),
            ("detached", COMMIT_LINE, {}, "0123456789ab"),
            ("missing ref", "ref: refs/heads/gone\n", {"packed-refs": ""}, None),
            ("garbage", "not a commit\n", {}, None),
        ]
        for name, head, files, expected in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                git_dir = os.path.join(root, ".git")
                os.makedirs(os.path.join(git_dir, "refs", "heads"))
                with open(os.path.join(git_dir, "HEAD"), "w") as f:
                    f.write(head)
                for path, text in files.items():
                    with open(os.path.join(git_dir, path), "w") as f:
                        f.write(text)
                below = os.path.join(root, "tools")
                os.mkdir(below)
                self.assertEqual(scaling_report.head_commit_from_files(below), expected)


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
    """A wrong listing, a failing program or a missing phases line is reported with exit status 1."""

    CASES = [
        ("unsorted", [], "#!/bin/sh\nprintf '2 1 3 \\n1 3 2 \\nTotal waktu 0.100000'\n",
         "line 2 is not 1..3: item 2 is 3, not 2"),
        ("crashing", [], "#!/bin/sh\necho 'cannot allocate' >&2\nexit 3\n",
         "exit status 3: cannot allocate"),
        ("no phases line", ["--phases", "fake"],
         "#!/bin/sh\nprintf '2 1 3 \\n1 2 3 \\nTotal waktu 0.100000'\necho 'a note' >&2\n",
         "the last line of standard error is 'a note', not the phases JSON line"),
    ]

    def test_failure_is_reported_and_recorded(self):
        for name, options, script, message in self.CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as d:
                fake = write_script(d, "fake", script)
                options = [fake if option == "fake" else option for option in options]
                proc = run_tool(["--program", fake, "--sizes", "3", "--buckets", "1,2",
                                 "--repeats", "2", *options], cwd=d)
                self.assertEqual(proc.returncode, 1, proc.stderr)
                self.assertIn(f"check failed: strong N=3 B=1 B threads: 2 of 2 runs failed; "
                              f"first: {message}", proc.stderr)
                _, rows = read_csv(os.path.join(d, "scaling.csv"))
                self.assertEqual([r["check"] for r in rows], ["failed", "failed"])


# Stands in for mpirun: logs its words to $MPIRUN_LOG, then drops the six
# options the report gives it and starts the program as one process.
FAKE_MPIRUN = r"""#!/bin/sh
echo "$*" >> "$MPIRUN_LOG"
shift 6
exec "$@"
"""


class MpiRanks(unittest.TestCase):
    """Given the MPI program, every case runs under mpirun for each rank count P, the rows
    and the table say P and each rank's team T = ceil(B/P), and each P gets its plots."""

    def test_each_case_runs_on_each_rank_count(self):
        with tempfile.TemporaryDirectory() as d:
            program = write_script(d, scaling_report.MPI_NAME, VALID_FAKE)
            # Never run: the phase-timed build has no MPI version.
            write_script(d, scaling_report.PHASES_NAME, FAKE_PHASES)
            mpirun = write_script(d, "mpirun", FAKE_MPIRUN)
            log, mpirun_log = os.path.join(d, "log"), os.path.join(d, "mpirun.log")
            proc = run_tool(["--program", program, "--mpirun", mpirun, "--sizes", "6",
                             "--buckets", "1,5", "--ranks", "1,3", "--repeats", "2"], cwd=d,
                            env=dict(os.environ, FAKE_LOG=log, MPIRUN_LOG=mpirun_log))
            self.assertEqual(proc.returncode, 0, proc.stderr)
            with open(mpirun_log) as f:
                launches = sorted(line.split() for line in f)
            self.assertEqual(launches, sorted(
                4 * [["-q", "-np", str(p), "--oversubscribe", "--bind-to", "none", program,
                      str(b)] for b in (1, 5) for p in (1, 3)]))
            with open(log) as f:
                self.assertEqual(sorted(line.split()[2] for line in f), 8 * ["1"] + 8 * ["unset"])
            header, rows = read_csv(os.path.join(d, "scaling.csv"))
            self.assertNotIn("part_exit_s", header)
            self.assertEqual([(int(r["buckets"]), int(r["ranks"]), int(r["threads"]))
                              for r in rows], [(1, 1, 1), (1, 3, 1), (5, 1, 5), (5, 3, 2)])
            table = parse_table(proc.stdout)
            self.assertEqual([(r["B"], r["P"], r["T"]) for r in table],
                             [("1", "1", "1"), ("1", "3", "1"), ("5", "1", "5"), ("5", "3", "2")])
            self.assertIn("strong N=6 B=5 P=3 2 threads a rank", proc.stderr)
            series = [title for title, _ in scaling_plots.series_of(
                scaling_plots.read_report(os.path.join(d, "scaling.csv"))[2])]
            self.assertEqual(len(series), 2)
            self.assertTrue(all("MPI ranks" in title for title in series), series)
            self.assertTrue(is_png(os.path.join(d, "scaling-speedup.png")))

    def test_the_real_mpi_program_sweeps_ranks(self):
        if not MPI_PROGRAM:
            self.skipTest("VT_MPI_PROGRAM is not set (configure with -DVT_MPI=ON)")
        with tempfile.TemporaryDirectory() as d:
            proc = run_tool(["--program", MPI_PROGRAM, "--sizes", "300", "--buckets", "1,3",
                             "--ranks", "1,2", "--repeats", "1", "--no-plots"], cwd=d)
            self.assertEqual(proc.returncode, 0, proc.stderr)
            _, rows = read_csv(os.path.join(d, "scaling.csv"))
            self.assertEqual([(r["buckets"], r["ranks"], r["check"]) for r in rows],
                             [("1", "1", "ok"), ("1", "2", "ok"), ("3", "1", "ok"),
                              ("3", "2", "ok")])

    def test_options_that_need_or_refuse_the_mpi_program(self):
        with tempfile.TemporaryDirectory() as d:
            program = write_script(d, scaling_report.MPI_NAME, VALID_FAKE)
            cases = [
                (["--program", PROGRAM, "--ranks", "2"], "--ranks needs the MPI program"),
                (["--program", program, "--mpirun", os.path.join(d, "none")],
                 "mpirun not found"),
                (["--program", program, "--phases", PHASES_PROGRAM or program],
                 "the phase-timed build has no MPI version"),
                (["--program", program, "--ranks", "0"], "every value must lie in"),
            ]
            for args, message in cases:
                with self.subTest(args=args):
                    proc = run_tool(args, cwd=d)
                    self.assertEqual(proc.returncode, 2, proc.stderr)
                    self.assertIn(message, proc.stderr)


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
                (["--phases", os.path.join(d, "missing")], "phase-timed program not found"),
                (["--phases", plain, "--no-phases"], "not allowed with argument"),
                (["--sizes", "abc"], "expected comma-separated integers"),
                (["--sizes", "10,0"], "every value must lie in 1..2147483647"),
                (["--buckets", "1,,2"], "expected comma-separated integers"),
                (["--buckets", "4294967296"], "every value must lie in 1..2147483647"),
                (["--per-bucket", "0"], "every value must lie in 1..2147483647"),
                (["--per-bucket", "1000000000", "--buckets", "1,3"],
                 "--per-bucket 1000000000 with B=3 asks for N = 3000000000"),
                (["--repeats", "0"], "must be at least 1"),
                (["--wait-policy", "spin"], "invalid choice"),
                (["--cores", "x"], "expected an integer"),
                (["--frobnicate"], "unrecognized arguments"),
                (["--gnuplot", os.path.join(d, "no-gnuplot")], "gnuplot not found"),
                (["--csv", os.path.join(d, "no", "t.csv")], "not a writable directory"),
                (["--json", os.path.join(d, "no", "t.json")], "not a writable directory"),
                (["--plots", os.path.join(d, "no", "t")], "not a writable directory"),
            ]
            for args, message in cases:
                with self.subTest(args=args):
                    proc = run_tool(["--program", PROGRAM, *args], cwd=d)
                    self.assertEqual(proc.returncode, 2, proc.stderr)
                    self.assertIn(message, proc.stderr)
                    self.assertEqual(proc.stdout, "")
            self.assertEqual(sorted(os.listdir(d)), ["plain"])


class Plots(unittest.TestCase):
    """scaling_plots.py draws from a CSV alone: a canned phase-timed one, and one without phases."""

    def test_draws_every_plot_the_csv_allows(self):
        with tempfile.TemporaryDirectory() as d:
            header, rows = read_csv(FIXTURE_CSV)
            plain = os.path.join(d, "plain.csv")
            kept = header[:header.index("team")] + ["check"]
            with open(plain, "w", newline="") as f:
                writer = csv.DictWriter(f, fieldnames=kept, extrasaction="ignore")
                writer.writeheader()
                writer.writerows(rows)
            # The report's CSV before it had modes, spreads and provenance.
            old = os.path.join(d, "old.csv")
            with open(old, "w") as f:
                f.write("n,buckets,cores,wait_policy,repeats,wall_s,cpu_s,wall_1t_s,cpu_1t_s,"
                        "speedup,efficiency,check\n"
                        "320000,1,15,passive,5,2.0109,1.9971,2.0025,1.9846,1.00,1.00,ok\n"
                        "320000,2,15,passive,5,0.6307,1.0892,1.0063,0.9924,1.60,0.80,ok\n")
            for csv_path, prefix, expected in (
                    (FIXTURE_CSV, os.path.join(d, "p"), ["breakdown", "speedup", "time"]),
                    (plain, os.path.join(d, "plain"), ["speedup", "time"]),
                    (old, os.path.join(d, "old"), ["speedup", "time"])):
                with self.subTest(csv=os.path.basename(csv_path)):
                    proc = run_tool([csv_path, "--plots", prefix], cwd=d, tool=PLOTTER)
                    self.assertEqual(proc.returncode, 0, proc.stderr)
                    for kind in expected:
                        self.assertTrue(is_png(f"{prefix}-{kind}.png"), kind)
                    drawn = sorted(n for n in os.listdir(d)
                                   if n.startswith(os.path.basename(prefix) + "-"))
                    self.assertEqual(drawn, [f"{os.path.basename(prefix)}-{k}.png"
                                             for k in expected])
            into = os.path.join(d, "into")
            os.mkdir(into)
            proc = run_tool([FIXTURE_CSV, "--plots", into], cwd=d, tool=PLOTTER)
            self.assertEqual(proc.returncode, 0, proc.stderr)
            self.assertEqual(sorted(os.listdir(into)), [f"phases-sample-{k}.png"
                                                        for k in ("breakdown", "speedup", "time")])

    def test_every_plot_carries_the_provenance_and_the_mode(self):
        facts = read_facts(FIXTURE_CSV)
        for png_path, script in scaling_plots.scripts_for(FIXTURE_CSV, "/tmp/unused"):
            with self.subTest(png_path):
                for key in PROVENANCE_KEYS:
                    self.assertIn(facts[key], script, key)
                self.assertIn("strong scaling: N = ", script)
                self.assertIn("weak scaling: N = K x B, K = ", script)

    def test_a_file_that_is_not_the_reports_is_refused(self):
        with tempfile.TemporaryDirectory() as d:
            other = os.path.join(d, "other.csv")
            with open(other, "w") as f:
                f.write("a,b\n1,2\n")
            for args, message in (([other], "is not a scaling report CSV: it lacks n, buckets"),
                                  ([os.path.join(d, "missing.csv")], "cannot read"),
                                  ([FIXTURE_CSV, "--gnuplot", os.path.join(d, "none")],
                                   "gnuplot not found"),
                                  ([FIXTURE_CSV, "--plots", os.path.join(d, "no", "p")],
                                   "not a writable directory")):
                with self.subTest(args=args):
                    proc = run_tool(args, cwd=d, tool=PLOTTER)
                    self.assertEqual(proc.returncode, 2, proc.stderr)
                    self.assertIn(message, proc.stderr)


class DefaultBucketCounts(unittest.TestCase):
    """The default sweep doubles from 1 and ends at twice the cores."""

    def test_table(self):
        for cores, expected in [(1, [1, 2]), (2, [1, 2, 4]), (3, [1, 2, 4, 6]),
                                (4, [1, 2, 4, 8]), (15, [1, 2, 4, 8, 16, 30])]:
            with self.subTest(cores=cores):
                self.assertEqual(scaling_report.default_bucket_counts(cores), expected)


if __name__ == "__main__":
    unittest.main(verbosity=2)
