"""Tests of tools/scaling_report.py as a user runs it.

Fake programs for what reaches each run and for the comparison; tiny real runs
of the built program (VT_PROGRAM), its phase-timed build (VT_PHASES_PROGRAM)
and the MPI program (VT_MPI_PROGRAM) when CTest names them; headless
Chromium for the page.
"""

import json
import re
import resource
import statistics
import shutil
import signal
import subprocess
import tempfile
import time

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import numpy as np  # noqa: E402
import pytest  # noqa: E402

from scaling import columns, run  # noqa: E402
from scaling_fakes import (FAKE_MPIRUN, FAKE_PHASES, MPI_PROGRAM, PHASES_PROGRAM,  # noqa: E402
                           PROGRAM, TOOL, VALID_FAKE, assert_clean_failure, read_facts,
                           read_rows, run_tool, write_script)

CHROMIUM = shutil.which("chromium")


# ---------------------------------------------------------------- runs of fake programs

@pytest.fixture
def fake(tmp_path):
    """A directory with the valid fake program, and the environment that logs its runs."""
    program = write_script(str(tmp_path), "vornikel_tasphrine", VALID_FAKE)
    env = dict(os.environ, FAKE_LOG=str(tmp_path / "log"), OMP_NUM_THREADS="7",
               GOMP_SPINCOUNT="9", OMP_TOOL="enabled")
    return tmp_path, program, env


def test_every_run_gets_its_mode_and_nothing_else_of_the_callers_openmp(fake):
    d, program, env = fake
    proc = run_tool(["--program", program, "--sizes", "5", "--buckets", "1,3", "--repeats", "2",
                     "--wait-policy", "active", "--no-plots"], cwd=d, env=env)
    assert proc.returncode == 0, proc.stderr
    runs = sorted(line.split()[1:] for line in (d / "log").read_text().splitlines())
    # B, N, OMP_THREAD_LIMIT, OMP_WAIT_POLICY, OMP_NUM_THREADS, GOMP_SPINCOUNT, OMP_TOOL
    assert runs == sorted(2 * [[b, "5", limit, "active", "unset", "unset", "enabled"]
                               for b in ("1", "3") for limit in ("unset", "1")])
    header, rows = read_rows(str(d / "scaling.csv"))
    assert [(r["buckets"], r["check"]) for r in rows] == [("1", "ok"), ("3", "ok")]
    assert "part_exit_s" not in header
    document = json.loads((d / "scaling.json").read_text())
    assert [r["buckets"] for r in document["rows"]] == [1, 3]
    assert document["rows"][0]["per_bucket"] is None


def test_weak_scaling_runs_n_equal_to_k_times_b(fake):
    d, program, env = fake
    proc = run_tool(["--program", program, "--per-bucket", "3", "--buckets", "1,4",
                     "--repeats", "1", "--no-plots"], cwd=d, env=env)
    assert proc.returncode == 0, proc.stderr
    assert sorted({tuple(line.split()[1:3]) for line in (d / "log").read_text().splitlines()}) \
        == [("1", "3"), ("4", "12")]


def test_the_parts_come_from_the_phase_line_whatever_their_names(tmp_path):
    program = write_script(str(tmp_path), "vornikel_tasphrine", VALID_FAKE)
    write_script(str(tmp_path), run.PHASES_NAME, FAKE_PHASES)
    proc = run_tool(["--program", program, "--sizes", "4", "--buckets", "1,2", "--repeats", "1",
                     "--html", "page.html"], cwd=tmp_path)
    assert proc.returncode == 0, proc.stderr
    header, rows = read_rows(str(tmp_path / "scaling.csv"))
    parts = columns.parts_in(header)
    assert parts == ["boot", "shuffle", "team_start", "sorting", "region_end", "odd_new_part",
                     "goodbye", "exit"]
    for r in rows:
        total = sum(float(r[columns.part(p)]) for p in parts)
        assert total == pytest.approx(float(r["wall_s"]), rel=0.05, abs=0.002)
    assert "fakeomp" in read_facts(str(tmp_path / "scaling.csv"))["openmp_runtime"]
    assert (tmp_path / "scaling-breakdown.png").exists()


def test_a_path_with_a_newline_forges_no_header_line_and_runs_nothing(tmp_path):
    evil = tmp_path / "x\n# cpu: forged\n`touch pwned`$(touch pwned2)"
    evil.mkdir()
    program = write_script(str(evil), "vornikel_tasphrine", VALID_FAKE)
    proc = run_tool(["--program", program, "--sizes", "3", "--buckets", "1", "--repeats", "1",
                     "--html", "page.html"], cwd=tmp_path)
    assert proc.returncode == 0, proc.stderr
    lines = (tmp_path / "scaling.csv").read_text().splitlines()
    assert [line for line in lines if line.startswith("# cpu:")] != ["# cpu: forged"]
    assert sum(line.startswith("# cpu:") for line in lines) == 1
    assert "\\x0a# cpu: forged" in read_facts(str(tmp_path / "scaling.csv"))["program"]
    assert not list(tmp_path.glob("pwned*"))


FAILING = [
    ("unsorted", False, "#!/bin/sh\nprintf '2 1 3 \\n1 3 2 \\nTotal waktu 0.100000'\n",
     "line 2 is not 1..3: item 2 is 3, not 2"),
    ("crashing", False, "#!/bin/sh\necho 'cannot allocate' >&2\nexit 3\n",
     "exit status 3: cannot allocate"),
    ("no phases line", True,
     "#!/bin/sh\nprintf '2 1 3 \\n1 2 3 \\nTotal waktu 0.100000'\necho 'a note' >&2\n",
     "the last line of standard error is 'a note', not the phases JSON line"),
]


@pytest.mark.parametrize("name,as_phases,script,message", FAILING, ids=[f[0] for f in FAILING])
def test_a_failed_check_is_reported_and_recorded(tmp_path, name, as_phases, script, message):
    program = write_script(str(tmp_path), "fake", script)
    options = ["--phases", program] if as_phases else []
    proc = run_tool(["--program", program, "--sizes", "3", "--buckets", "1,2", "--repeats", "2",
                     "--no-plots", *options], cwd=tmp_path)
    assert proc.returncode == 1, proc.stderr
    assert (f"check failed: strong N=3 B=1 B threads: 2 of 2 runs failed; first: {message}"
            in proc.stderr)
    _, rows = read_rows(str(tmp_path / "scaling.csv"))
    assert [r["check"] for r in rows] == ["failed", "failed"]


def test_every_median_has_its_range_and_the_json_holds_the_csv(tmp_path):
    program = write_script(str(tmp_path), "vornikel_tasphrine", VALID_FAKE)
    write_script(str(tmp_path), run.PHASES_NAME, FAKE_PHASES)
    proc = run_tool(["--program", program, "--sizes", "4", "--buckets", "1,2", "--repeats", "3",
                     "--no-plots"], cwd=tmp_path)
    assert proc.returncode == 0, proc.stderr
    header, rows = read_rows(str(tmp_path / "scaling.csv"))
    identity = {"mode", "n", "per_bucket", "buckets", "cores", "wait_policy", "repeats", "team",
                "check"}
    figures = [c for c in header if c not in identity and not columns.is_extreme(c)]
    assert "part_exit_s" in figures and "amdahl_speedup" in figures
    for name in figures:
        at = header.index(name)
        assert header[at + 1:at + 3] == [columns.low(name), columns.high(name)]
        for r in rows:
            low, mid, high = (float(r[c]) for c in (columns.low(name), name, columns.high(name)))
            assert low <= mid <= high, name
    document = json.loads((tmp_path / "scaling.json").read_text())
    assert document["provenance"] == read_facts(str(tmp_path / "scaling.csv"))
    assert document["columns"] == header
    # Every run is kept, and the medians are those of the kept runs.
    for saved, row in zip(document["samples"], rows):
        assert (saved["n"], saved["buckets"]) == (int(row["n"]), int(row["buckets"]))
        for mode, suffix in (("B threads", ""), ("1 thread", "_1t")):
            runs = saved["runs"][mode]
            assert len(runs) == 3 and all(r["check"] == "ok" for r in runs)
            assert statistics.median(r["wall_s"] for r in runs) == \
                pytest.approx(float(row[f"wall{suffix}_s"]), rel=1e-8)
            assert statistics.median(r["parts"]["exit"] for r in runs) == \
                pytest.approx(float(row[f"part_exit{suffix}_s"]), rel=1e-8)
        assert statistics.median(r["total_waktu_s"] for r in saved["runs"]["B threads"]) == 0.0001
    for exported, row in zip(document["rows"], rows):
        for column in header:
            if row[column] == "":
                assert exported[column] is None, column
            elif isinstance(exported[column], str):
                assert exported[column] == row[column]
            else:
                assert float(row[column]) == pytest.approx(exported[column], rel=1e-8)


def test_a_failing_run_is_named_with_its_stderr_escaped(tmp_path):
    program = write_script(str(tmp_path), "vornikel_tasphrine",
                           "#!/bin/sh\nprintf 'bad \\033[2J\\033]0;owned\\007 end' >&2\nexit 3\n")
    proc = run_tool(["--program", program, "--sizes", "3", "--buckets", "1", "--repeats", "1",
                     "--no-plots"], cwd=tmp_path)
    assert proc.returncode == 1
    assert "exit status 3: bad \\x1b[2J\\x1b]0;owned\\x07 end" in proc.stderr
    assert "\x1b" not in proc.stderr and "\x07" not in proc.stderr
    _, rows = read_rows(str(tmp_path / "scaling.csv"))
    assert rows[0]["check"] == "failed"


def test_an_output_that_cannot_be_written_is_named_and_the_rest_are_written(fake):
    d, program, env = fake
    proc = run_tool(["--program", program, "--sizes", "3", "--buckets", "1", "--repeats", "1",
                     "--no-plots", "--csv", "/dev/full", "--json", "x.json"], cwd=d, env=env)
    assert_clean_failure(proc, 1, "cannot write the CSV file /dev/full: No space left on device")
    assert json.loads((d / "x.json").read_text())["rows"][0]["check"] == "ok"
    # A plot that cannot be put in place (a directory holds its name) is named;
    # the tables, the other plots and the page are written.
    (d / "out-speedup.png").mkdir()
    proc = run_tool(["--program", program, "--sizes", "3", "--buckets", "1", "--repeats", "1",
                     "--csv", "out.csv", "--html", "out.html"], cwd=d, env=env)
    assert_clean_failure(proc, 1, "cannot write the speedup plot out-speedup.png: Is a directory")
    for name in ("out.csv", "out.json", "out-time.png", "out-efficiency.png", "out.html"):
        assert (d / name).stat().st_size > 0, name
    assert not list(d.glob(".*.part"))


def test_a_csv_on_a_pipe_is_written_there_and_the_rest_beside_the_caller(fake):
    # The outputs named after the CSV would otherwise be /dev/stdout.json and
    # /dev/stdout-*.png: refused where /dev is not writable, made in /dev where
    # it is.
    d, program, env = fake
    before = set(os.listdir("/dev"))
    proc = run_tool(["--program", program, "--sizes", "3", "--buckets", "1", "--repeats", "1",
                     "--csv", "/dev/stdout"], cwd=d, env=env)
    assert proc.returncode == 0, proc.stderr
    assert "\nmode,n," in proc.stdout
    assert json.loads((d / "scaling.json").read_text())["rows"][0]["check"] == "ok"
    assert (d / "scaling-time.png").read_bytes().startswith(b"\x89PNG")
    assert not {name for name in set(os.listdir("/dev")) - before if "stdout" in name}


def test_many_sizes_keep_every_result_and_the_plots_say_what_they_leave_out(fake):
    d, program, env = fake
    sizes = ",".join(str(n) for n in range(1, 41))
    proc = run_tool(["--program", program, "--sizes", sizes, "--buckets", "1", "--repeats", "1",
                     "--html", "many.html"], cwd=d, env=env)
    assert proc.returncode == 0, proc.stderr
    _, rows = read_rows(str(d / "scaling.csv"))
    assert [r["n"] for r in rows] == [str(n) for n in range(1, 41)]
    assert len(json.loads((d / "scaling.json").read_text())["rows"]) == 40
    # Eight panels a page, four pages: 32 of the 40 sizes drawn, and said.
    assert sorted(p.name for p in d.glob("scaling-time*.png")) == \
        ["scaling-time-2.png", "scaling-time-3.png", "scaling-time-4.png", "scaling-time.png"]
    said = "the time plot shows the first 32 of its 40 panels, on 4 pages"
    assert said in proc.stderr and said in (d / "many.html").read_text()


@pytest.mark.parametrize("args,message", [
    (["--csv", "p.csv", "--html", "p.csv"], "--csv and --html are one file: p.csv"),
    (["--csv", "x", "--json", "x"], "--csv and --json are one file: x"),
    (["--csv", "x-time.png", "--plots", "x"], "the plots x-*.png: one is --csv x-time.png"),
    (["--html", "sub/../p-speedup.png", "--plots", "p"], "the plots p-*.png: one is --html"),
    (["--json", "vornikel_tasphrine"], "--json would overwrite the program"),
    (["--csv", "link"], "--csv would overwrite the program"),
    (["--html", "hard"], "--html would overwrite the program"),
    (["--json", "vornikel_tasphrine_phases"], "--json would overwrite the phase-timed program"),
])
def test_an_output_on_another_or_on_an_input_is_refused_before_any_run(tmp_path, args, message):
    program = write_script(str(tmp_path), "vornikel_tasphrine", VALID_FAKE)
    write_script(str(tmp_path), run.PHASES_NAME, FAKE_PHASES)
    os.symlink(program, tmp_path / "link")
    os.link(program, tmp_path / "hard")
    (tmp_path / "sub").mkdir()
    env = dict(os.environ, FAKE_LOG=str(tmp_path / "log"))
    proc = run_tool(["--program", program, *args], cwd=tmp_path, env=env)
    assert_clean_failure(proc, 2, message)
    assert not (tmp_path / "log").exists()
    assert (tmp_path / "vornikel_tasphrine").read_text() == VALID_FAKE
    assert sorted(os.listdir(tmp_path)) == sorted(["hard", "link", "sub", run.PHASES_NAME,
                                                   "vornikel_tasphrine"])


def test_a_compared_program_is_an_input_too(fake):
    d, program, env = fake
    other = write_script(str(d), "other", VALID_FAKE)
    proc = run_tool(["--compare", program, other, "--json", "other"], cwd=d, env=env)
    assert_clean_failure(proc, 2, "--json would overwrite the program")
    assert (d / "other").read_text() == VALID_FAKE


def stamped(script, digit, commit="0123456789ab"):
    """The script with a build stamp of 64 times digit and the commit, as a build writes one."""
    return script + f"# vt-build-stamp:{digit * 64} commit:{commit}\n"


@pytest.mark.parametrize("program_stamp,phases_stamp,refused", [
    ("a", "b", True),      # the phase-timed program is left from another build
    ("a", None, True),     # ... or from a build before stamps
    (None, "a", True),
    ("a", "a", False),     # one build made both
    (None, None, False),   # neither says: nothing to tell them apart by
])
def test_a_phase_timed_program_of_another_build_is_refused(tmp_path, program_stamp,
                                                           phases_stamp, refused):
    program = write_script(str(tmp_path), "vornikel_tasphrine", stamped(VALID_FAKE, program_stamp)
                           if program_stamp else VALID_FAKE)
    write_script(str(tmp_path), run.PHASES_NAME, stamped(FAKE_PHASES, phases_stamp)
                 if phases_stamp else FAKE_PHASES)
    env = dict(os.environ, FAKE_LOG=str(tmp_path / "log"))
    options = ["--program", program, "--sizes", "3", "--buckets", "1", "--repeats", "1",
               "--no-plots"]
    proc = run_tool(options, cwd=tmp_path, env=env)
    if refused:
        assert_clean_failure(proc, 2, f"the phase-timed program {tmp_path}/{run.PHASES_NAME} is "
                             f"from another build than the program {program}")
        for stamp in (program_stamp, phases_stamp):
            assert (f"build {stamp * 12} (sources and flags), commit 0123456789ab" if stamp
                    else "build unknown (no build stamp in the binary)") in proc.stderr
        assert not (tmp_path / "log").exists()
        # The program alone is still timed, and the provenance names its build.
        proc = run_tool(options + ["--no-phases"], cwd=tmp_path, env=env)
    assert proc.returncode == 0, proc.stderr
    facts = read_facts(str(tmp_path / "scaling.csv"))
    assert facts["measured"].endswith(run.PHASES_NAME + " (phase-timed)") == (not refused)
    if program_stamp:
        assert facts["build"] == f"{program_stamp * 12} (sources and flags), commit 0123456789ab"
        assert facts["commit"] == "0123456789ab"


def test_a_saved_sweep_is_compared_case_by_case_where_both_have_it(fake):
    d, program, env = fake
    options = ["--program", program, "--buckets", "2", "--repeats", "8", "--no-plots"]
    saved = run_tool(options + ["--sizes", "4", "--csv", "then.csv"], cwd=d,
                     env=dict(env, FAKE_WAKTU="0.200000"))
    assert saved.returncode == 0, saved.stderr
    proc = run_tool(options + ["--sizes", "4,5", "--baseline", "then.json", "--html", "now.html"],
                    cwd=d, env=dict(env, FAKE_WAKTU="0.100000"))
    assert proc.returncode == 0, proc.stderr
    assert "against the baseline then.json (date: " in proc.stdout
    document = json.loads((d / "scaling.json").read_text())
    rows = document["baseline"]["rows"]
    # N = 5 is not in the baseline; N = 4 is, in both modes.
    assert [(r["n"], r["runs"], r["metric"]) for r in rows] == [
        (4, mode, metric) for mode in ("B threads", "1 thread") for metric in ("wall", "Total waktu")]
    assert {(r["first"], r["second"]) for r in rows} == {("then", "now")}
    for waktu in (r for r in rows if r["metric"] == "Total waktu"):
        assert waktu["ratio"] == pytest.approx(0.5) and waktu["verdict"] == "faster"
        assert (waktu["median_a_s"], waktu["median_b_s"]) == (0.2, 0.1)
    assert document["baseline"]["provenance"]["commit"] == read_facts(str(d / "then.csv"))["commit"]
    assert "strong N=4 B=2, B threads: now ran " in proc.stdout
    assert "Against the baseline then.json" in (d / "now.html").read_text()


# A saved sweep of one run, whose wall time is WALL.
SAVED_RUN = ('{"samples": [{"mode": "strong", "n": 4, "buckets": 2, '
             '"runs": {"B threads": [{"wall_s": WALL, "check": "ok"}]}}]}')


@pytest.mark.parametrize("make,args,message", [
    (None, ["--baseline", "none.json"], "--baseline: cannot read none.json"),
    ("not json", ["--baseline", "b.json"], "--baseline: b.json is not a report's JSON"),
    ('{"rows": []}', ["--baseline", "b.json"], "b.json holds no samples"),
    ('{"samples": [{"mode": "strong", "n": 4, "buckets": 2, "runs": {"A": []}}]}',
     ["--baseline", "b.json"], "b.json is a comparison's JSON"),
    ('{"samples": [{"mode": "strong"}]}', ["--baseline", "b.json"], "a sample lacks"),
    # Times no run takes: each would be compared as if measured, or end in a traceback.
    *[(SAVED_RUN.replace("WALL", wall), ["--baseline", "b.json"],
       f"a sample lacks what a run records ({shown} is not a time in seconds)")
      for wall, shown in (("-1", "-1"), ("1e999", "inf"), ("NaN", "nan"), ("9" * 400, "9" * 40),
                          ("true", "True"))],
    ("[" * 100000 + "]" * 100000, ["--baseline", "b.json"], "b.json is not a report's JSON"),
    ("{}", ["--baseline", "b.json", "--json", "b.json"], "--json would overwrite --baseline"),
    ("{}", ["--baseline", "b.json", "--compare", "/bin/true", "/bin/true"],
     "--baseline and --compare"),
], ids=lambda value: str(value)[:30])  # short ids: pytest puts each in the environment
def test_a_baseline_that_cannot_be_compared_is_a_usage_error(fake, make, args, message):
    d, program, env = fake
    if make is not None:
        (d / "b.json").write_text(make)
    proc = run_tool(["--program", program, *args], cwd=d, env=env)
    assert_clean_failure(proc, 2, message)
    assert not (d / "log").exists()


# Writes its pid and its child's, then waits on that child: the report must
# end both, not only the process it started.
SLOW_FAKE = """#!/bin/sh
read n
sleep 300 &
echo "$$ $!" > "$FAKE_PIDS.tmp" && mv "$FAKE_PIDS.tmp" "$FAKE_PIDS"
wait
"""


# As mpirun does: its child (a rank) runs in a process group of its own, and
# ending it is the launcher's job, on SIGTERM.
LAUNCHER_FAKE = """#!/bin/sh
read n
setsid sleep 300 &
child=$!
trap 'kill $child; exit 143' TERM
echo "$$ $child" > "$FAKE_PIDS.tmp" && mv "$FAKE_PIDS.tmp" "$FAKE_PIDS"
wait
"""


def alive(pid):
    """Whether a process of that pid runs (a zombie, ended and not yet reaped, does not)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


@pytest.mark.parametrize("signum,script", [(signal.SIGTERM, SLOW_FAKE), (signal.SIGINT, SLOW_FAKE),
                                           (signal.SIGHUP, SLOW_FAKE),
                                           (signal.SIGTERM, LAUNCHER_FAKE)],
                         ids=["SIGTERM", "SIGINT", "SIGHUP", "SIGTERM to a launcher"])
def test_a_signal_ends_the_run_and_its_children_and_writes_nothing(tmp_path, signum, script):
    program = write_script(str(tmp_path), "vornikel_tasphrine", script)
    pids = tmp_path / "pids"
    env = dict(os.environ, FAKE_PIDS=str(pids))
    report = subprocess.Popen([sys.executable, TOOL, "--program", program, "--sizes", "3",
                               "--buckets", "1", "--repeats", "1", "--html", "p.html"],
                              cwd=tmp_path, env=env, stderr=subprocess.PIPE, text=True)
    while not pids.exists() and report.poll() is None:
        time.sleep(0.05)
    started = [int(pid) for pid in pids.read_text().split()]
    report.send_signal(signum)
    _, stderr = report.communicate(timeout=120)
    assert report.returncode == 128 + signum, stderr
    assert f"interrupted ({signal.Signals(signum).name}); nothing written" in stderr
    assert "Traceback" not in stderr
    for pid in started:  # the grandchild is reparented and reaped, in time
        for _ in range(1200):
            if not alive(pid):
                break
            time.sleep(0.05)
        assert not alive(pid), f"process {pid} outlived the report"
    assert sorted(os.listdir(tmp_path)) == ["pids", "vornikel_tasphrine"]


def test_control_bytes_from_a_name_or_a_part_never_reach_the_terminal(tmp_path):
    program = write_script(str(tmp_path), "vornikel_tasphrine", VALID_FAKE)
    write_script(str(tmp_path), run.PHASES_NAME,
                 FAKE_PHASES.replace('"odd_new_part"', '"odd\\x1b[2J\\x9bpart"'))
    proc = run_tool(["--program", program, "--sizes", "4", "--buckets", "1,2", "--repeats", "1",
                     "--csv", "r\x1b[2J.csv", "--html", "p\x1b]0;x\x07.html"], cwd=tmp_path)
    assert proc.returncode == 0, proc.stderr
    assert "odd\\x1b[2J\\x9bpart" in proc.stdout
    assert "wrote r\\x1b[2J.csv, r\\x1b[2J.json" in proc.stderr
    for stream in (proc.stdout, proc.stderr):
        assert not set(stream) & {"\x1b", "\x07", "\x9b"}
    assert (tmp_path / "r\x1b[2J-breakdown.png").exists()


def test_a_run_that_floods_its_standard_error_costs_no_memory_for_it(tmp_path):
    program = write_script(str(tmp_path), "vornikel_tasphrine", VALID_FAKE.replace(
        "read n\n", "read n\nhead -c 1200000000 /dev/zero >&2\n"))
    limit = 1000 * 1000 * 1024  # ulimit -v 1000000: less than what the program writes there

    def limited():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1")
    proc = run_tool(["--program", program, "--sizes", "3", "--buckets", "1", "--repeats", "1",
                     "--no-plots"], cwd=tmp_path, env=env, preexec_fn=limited)
    assert proc.returncode == 0, proc.stderr[-2000:]
    assert "MemoryError" not in proc.stderr


def test_the_cores_are_the_process_affinity(fake):
    d, program, env = fake
    one = min(os.sched_getaffinity(0))
    proc = run_tool(["--program", program, "--sizes", "3", "--repeats", "1", "--no-plots"],
                    cwd=d, env=env, preexec_fn=lambda: os.sched_setaffinity(0, {one}))
    assert proc.returncode == 0, proc.stderr
    facts = read_facts(str(d / "scaling.csv"))
    assert facts["cores"].startswith("1 (os.sched_getaffinity")
    _, rows = read_rows(str(d / "scaling.csv"))
    assert [(r["buckets"], r["cores"]) for r in rows] == [("1", "1"), ("2", "1")]


def test_compare_interleaves_the_two_programs_and_judges_each_metric(tmp_path):
    a = write_script(str(tmp_path), "a", VALID_FAKE)
    b = write_script(str(tmp_path), "b", VALID_FAKE)
    # A's Total waktu near 0.2, B's near 0.1, in run order: A B | B A | A B ...
    waktus = []
    for repeat in range(8):
        pair = ["0.20%04d" % repeat, "0.10%04d" % repeat]
        waktus += pair if repeat % 2 == 0 else pair[::-1]
    env = dict(os.environ, FAKE_LOG=str(tmp_path / "log"), FAKE_WAKTUS=",".join(waktus))
    proc = run_tool(["--compare", a, b, "--sizes", "4", "--buckets", "2", "--repeats", "8",
                     "--html", "cmp.html"], cwd=tmp_path, env=env)
    assert proc.returncode == 0, proc.stderr
    order = [line.split()[0] for line in (tmp_path / "log").read_text().splitlines()]
    assert order == 4 * ["a", "b", "b", "a"]
    _, rows = read_rows(str(tmp_path / "scaling.csv"))
    by_metric = {r["metric"]: r for r in rows}
    assert set(by_metric) == {"wall", "Total waktu"}
    waktu = by_metric["Total waktu"]
    assert waktu["verdict"] == "faster"
    assert float(waktu["ratio"]) == pytest.approx(0.5, rel=0.01)
    assert float(waktu["low"]) <= float(waktu["ratio"]) <= float(waktu["high"])
    assert "strong N=4 B=2: B ran " in proc.stdout.splitlines()[3]
    waktu_line = next(line for line in proc.stdout.splitlines() if "Total waktu" in line)
    assert waktu_line.split()[2:5] == ["0.2", "0.1", "0.500"] and waktu_line.endswith("faster")
    document = json.loads((tmp_path / "scaling.json").read_text())
    assert document["rows"][1]["verdict"] == "faster"
    assert document["rows"][1]["p_holm"] == pytest.approx(2 * document["rows"][1]["p"])
    assert [len(document["samples"][0]["runs"][side]) for side in ("A", "B")] == [8, 8]
    assert 'class="faster"' in (tmp_path / "cmp.html").read_text()


def test_a_program_compared_with_itself_runs_alike_both_times(fake):
    d, program, env = fake
    proc = run_tool(["--compare", program, program, "--sizes", "4", "--buckets", "2",
                     "--repeats", "3", "--no-plots"], cwd=d, env=env)
    assert proc.returncode == 0, proc.stderr
    runs = [line.split()[1:] for line in (d / "log").read_text().splitlines()]
    # B, N, OMP_THREAD_LIMIT: no run of the six is limited to one thread.
    assert [r[:3] for r in runs] == 6 * [["2", "4", "unset"]]
    _, rows = read_rows(str(d / "scaling.csv"))
    assert [r["verdict"] for r in rows if r["metric"] == "Total waktu"] == ["no change"]


@pytest.mark.parametrize("args,message", [
    (["--program", "/nonexistent/vornikel_tasphrine"], "program not found"),
    (["--program", "/"], "is not an executable file"),
    (["--sizes", "1,x"], "expected comma-separated integers"),
    (["--buckets", "0"], "every value must lie in"),
    (["--repeats", "2,3"], "expected one integer"),
    (["--per-bucket", "2000000000", "--buckets", "2"], "above 2147483647"),
    (["--csv", "/nonexistent/dir/x.csv"], "cannot write the CSV file /nonexistent/dir/x.csv"),
    (["--html", "/nonexistent/dir/x.html"], "is not a writable directory"),
    (["--csv", "."], "it is a directory"),
    (["--ranks", "2"], "--ranks needs the MPI program"),
    (["--noise-threshold", "2"], "expected a number in [0, 1)"),
    (["--compare", "/nonexistent/a", "/bin/true"], "program not found"),
    (["--sizes", "\x1b[2J"], "'\\x1b[2J'"),
])
def test_usage_errors_exit_2_before_anything_runs(fake, args, message):
    d, program, env = fake
    full = (["--program", program] if "--program" not in args else []) + args
    proc = run_tool(full, cwd=d, env=env)
    assert_clean_failure(proc, 2, message)
    assert "\x1b" not in proc.stderr
    assert not (d / "log").exists()


# ---------------------------------------------------------------- the built programs

needs_program = pytest.mark.skipif(not PROGRAM, reason="VT_PROGRAM is not set")
needs_phases = pytest.mark.skipif(not PHASES_PROGRAM, reason="VT_PHASES_PROGRAM is not set "
                                  "(configure with -DVT_PHASES=ON)")


@needs_program
def test_a_real_run_of_the_program_gives_a_row_per_case_and_its_provenance(tmp_path):
    # --cores 2 puts B = 4 past the cores on any machine.
    (tmp_path / "out").mkdir()
    proc = run_tool(["--program", PROGRAM, "--no-phases", "--sizes", "200,1", "--buckets", "4,1,2",
                     "--repeats", "1", "--cores", "2", "--csv", "out/t.csv", "--plots", "out/t"],
                    cwd=tmp_path)
    assert proc.returncode == 0, proc.stderr
    header, rows = read_rows(str(tmp_path / "out" / "t.csv"))
    assert "par_s" not in header
    assert [(r["mode"], r["n"], r["buckets"], r["check"], r["cores"]) for r in rows] == \
        [("strong", n, b, "ok", "2") for n in ("1", "200") for b in ("1", "2", "4")]
    for r in rows:
        assert float(r["wall_s"]) > 0 and float(r["cpu_s"]) >= 0
        assert float(r["efficiency"]) == pytest.approx(
            float(r["speedup"]) / min(int(r["buckets"]), 2), rel=1e-6)
    facts = read_facts(str(tmp_path / "out" / "t.csv"))
    assert re.search(r"GCC: \(.*\) \d|clang version \d", facts["compiler"])
    assert facts["openmp_runtime"] in ("libgomp", "libomp")
    assert re.fullmatch(r"[0-9a-f]{12}( \+ changes)?|unknown", facts["commit"])
    assert facts["build"] == f"{facts['build'][:12]} (sources and flags), commit {facts['commit']}"
    assert facts["cores"].startswith("2 (--cores")
    lines = proc.stdout.splitlines()
    assert lines[1].split() == ["mode", "N", "B", "wall_s", "cpu_s", "wall_1t_s", "cpu_1t_s",
                                "speedup", "efficiency", "check"]
    assert sorted(os.listdir(tmp_path / "out")) == [
        "t-efficiency.png", "t-speedup.png", "t-time.png", "t.csv", "t.json"]


def own_phase_names():
    """The part names in the phase-timed program's own line, read by running it directly."""
    proc = subprocess.run([PHASES_PROGRAM, "2"], input=b"10\n", capture_output=True, timeout=60)
    record = json.loads(proc.stderr.strip().splitlines()[-1])
    return [p["name"] for p in record["parts"]]


@needs_program
@needs_phases
def test_a_real_run_of_the_phase_timed_build_accounts_for_its_wall_time(tmp_path):
    proc = run_tool(["--program", PROGRAM, "--sizes", "200", "--per-bucket", "50",
                     "--buckets", "1,2,4,5", "--repeats", "2", "--no-plots"], cwd=tmp_path)
    assert proc.returncode == 0, proc.stderr
    header, rows = read_rows(str(tmp_path / "scaling.csv"))
    names = own_phase_names() + ["exit"]
    assert [c for c in header if c.startswith(columns.PART_PREFIX) and c.endswith("_1t_s")] == \
        [columns.part(n, "single") for n in names]
    assert [(r["mode"], r["n"], r["buckets"]) for r in rows] == \
        [("strong", "200", b) for b in ("1", "2", "4", "5")] + \
        [("weak", str(50 * int(b)), b) for b in ("1", "2", "4", "5")]
    for r in rows:
        assert r["check"] == "ok"
        parts = [float(r[columns.part(n)]) for n in names]
        assert min(parts) >= 0
        assert float(r["speedup"]) == pytest.approx(float(r["wall_1t_s"]) / float(r["wall_s"]),
                                                    rel=1e-6)


def dump_and_shoot(page_path, directory):
    """The page rendered by headless Chromium: its DOM after scripts, and a PNG screenshot."""
    flags = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync",
             f"--user-data-dir={tempfile.mkdtemp(dir=directory)}"]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")
    url = "file://" + str(page_path)
    dom = subprocess.run([CHROMIUM, *flags, "--dump-dom", url], capture_output=True, text=True,
                         timeout=120)
    assert dom.returncode == 0 and "<h2>Results</h2>" in dom.stdout, dom.stderr[-2000:]
    shot = os.path.join(directory, "shot.png")
    taken = subprocess.run([CHROMIUM, *flags, "--window-size=1200,2400", f"--screenshot={shot}",
                            url], capture_output=True, text=True, timeout=120)
    assert taken.returncode == 0 and os.path.exists(shot), taken.stderr[-2000:]
    return dom.stdout, shot


@needs_program
@pytest.mark.skipif(CHROMIUM is None, reason="chromium is not installed")
def test_the_page_renders_with_its_tables_and_every_plot(tmp_path):
    import matplotlib.image
    # N = 3000 keeps every Total waktu above the clock's microsecond, which the
    # model's fit needs.
    proc = run_tool(["--program", PROGRAM, "--sizes", "3000", "--buckets", "1,2,3,4",
                     "--repeats", "1", "--html", "report.html"], cwd=tmp_path)
    assert proc.returncode == 0, proc.stderr
    assert "cost model per N" in proc.stdout and "N=3000: a = " in proc.stdout
    page_text = (tmp_path / "report.html").read_text()
    # Nothing is fetched: every link points inside the page.
    links = re.findall(r'(?:src|href)\s*=\s*"([^"]*)"', page_text)
    assert links and all(link.startswith("#") for link in links)
    assert "<link" not in page_text
    assert all(u.startswith("#") for u in re.findall(r"url\(([^)]*)\)", page_text))
    dom, shot = dump_and_shoot(tmp_path / "report.html", str(tmp_path))
    results = dom.split("<h2>Results</h2>", 1)[1].split("</table>", 1)[0]
    assert results.count("<tr>") == 1 + 4
    for b in ("1", "2", "3", "4"):
        assert f"<td>3000</td><td>{b}</td>" in results
    names = ["time", "speedup", "efficiency", "model"] + (["breakdown"] if PHASES_PROGRAM else [])
    for name in names:
        figure = dom.split(f'id="plot-{name}"', 1)[1].split("</figure>", 1)[0]
        assert "<svg" in figure and figure.count("<path") > 10, name
    assert "--html report.html" in dom
    # The summary leads, before the tables, and says what the sweep found.
    assert dom.index("<h2>Summary</h2>") < dom.index("<h2>Results</h2>")
    summary = dom.split("<h2>Summary</h2>", 1)[1].split("<h2>", 1)[0]
    assert "strong N = 3000: wall time least at B = " in summary
    assert "peak speedup " in summary and "by the model" in summary
    assert not re.search(r"\bnan\b", dom) and "break-all" not in page_text
    # The provenance is given once, after the plots, and each plot says what it shows.
    assert dom.count("<h2>Provenance</h2>") == 1
    assert dom.index('id="plot-time"') < dom.index("<h2>Provenance</h2>")
    assert "against B, with B threads and with one thread" in dom
    pixels = matplotlib.image.imread(shot)
    assert pixels.shape[0] > 1000
    assert pixels[..., :3].std() > 0.05
    assert len(np.unique(pixels[::7, ::7, :3].reshape(-1, 3), axis=0)) > 50


# ---------------------------------------------------------------- MPI

def test_mpi_each_case_runs_on_each_rank_count(tmp_path):
    program = write_script(str(tmp_path), run.MPI_NAME, VALID_FAKE)
    write_script(str(tmp_path), run.PHASES_NAME, FAKE_PHASES)  # never run: no MPI version
    mpirun = write_script(str(tmp_path), "mpirun", FAKE_MPIRUN)
    env = dict(os.environ, FAKE_LOG=str(tmp_path / "log"), MPIRUN_LOG=str(tmp_path / "mpirun.log"))
    proc = run_tool(["--program", program, "--mpirun", mpirun, "--sizes", "6", "--buckets", "1,5",
                     "--ranks", "1,3", "--repeats", "2"], cwd=tmp_path, env=env)
    assert proc.returncode == 0, proc.stderr
    launches = sorted(line.split() for line in (tmp_path / "mpirun.log").read_text().splitlines())
    assert launches == sorted(4 * [["-q", "-np", str(p), "--oversubscribe", "--bind-to", "none",
                                    program, str(b)] for b in (1, 5) for p in (1, 3)])
    header, rows = read_rows(str(tmp_path / "scaling.csv"))
    assert "part_exit_s" not in header
    assert [(r["buckets"], r["ranks"], r["threads"]) for r in rows] == \
        [("1", "1", "1"), ("1", "3", "1"), ("5", "1", "5"), ("5", "3", "2")]
    assert (tmp_path / "scaling-speedup.png").exists()
    other = write_script(str(tmp_path), "vornikel_tasphrine", VALID_FAKE)
    assert_clean_failure(run_tool(["--compare", program, other], cwd=tmp_path), 2,
                         "A and B must both be vornikel_tasphrine_mpi, or neither")


@pytest.mark.skipif(not MPI_PROGRAM, reason="VT_MPI_PROGRAM is not set (-DVT_MPI=ON)")
def test_mpi_the_real_program_sweeps_ranks(tmp_path):
    proc = run_tool(["--program", MPI_PROGRAM, "--sizes", "300", "--buckets", "1,3",
                     "--ranks", "1,2", "--repeats", "1", "--no-plots"], cwd=tmp_path)
    assert proc.returncode == 0, proc.stderr
    _, rows = read_rows(str(tmp_path / "scaling.csv"))
    assert [(r["buckets"], r["ranks"], r["check"]) for r in rows] == \
        [("1", "1", "ok"), ("1", "2", "ok"), ("3", "1", "ok"), ("3", "2", "ok")]
