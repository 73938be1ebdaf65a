"""What the scaling report's tests share: the tools' paths, fake programs, helpers."""

import csv
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "scaling_report.py")
PLOTTER = os.path.join(HERE, "scaling_plots.py")
FIXTURE_CSV = os.path.join(HERE, "testdata", "phases-sample.csv")
PROGRAM = os.environ.get("VT_PROGRAM")
PHASES_PROGRAM = os.environ.get("VT_PHASES_PROGRAM")
MPI_PROGRAM = os.environ.get("VT_MPI_PROGRAM")

# Prints "1 2 ... N \n" twice and Total waktu $FAKE_WAKTU (or the next of the
# comma-separated $FAKE_WAKTUS, counted in $FAKE_LOG's lines), logging its
# name, bucket count, N and OpenMP settings to $FAKE_LOG when that is set.
VALID_FAKE = r"""#!/bin/sh
read n
if [ -n "$FAKE_LOG" ]; then
  echo "$(basename "$0") $1 $n ${OMP_THREAD_LIMIT-unset} ${OMP_WAIT_POLICY-unset}" \
    "${OMP_NUM_THREADS-unset} ${GOMP_SPINCOUNT-unset} ${OMP_TOOL-unset}" >> "$FAKE_LOG"
fi
waktu=${FAKE_WAKTU-0.000100}
if [ -n "$FAKE_WAKTUS" ]; then
  runs=$(wc -l < "$FAKE_LOG")
  waktu=$(echo "$FAKE_WAKTUS" | cut -d, -f"$runs")
fi
line=$(seq -s ' ' 1 "$n")
printf '%s \n%s \nTotal waktu %s' "$line" "$line" "$waktu"
"""
# A phase-timed fake whose phase line names the parts its own way: the
# report must take names and order from the line, whatever they are.
FAKE_PHASES = f"#!{sys.executable}\n" + r"""
import json, os, sys, time
names = ["boot", "shuffle", "team_start", "sorting", "region_end", "odd_new_part", "goodbye"]
b, n = int(sys.argv[1]), int(sys.stdin.readline())
line = "".join(f"{i} " for i in range(1, n + 1)) + "\n"
sys.stdout.write(line + line + "Total waktu 0.000100")
sys.stdout.flush()
start = int(os.environ["VT_PHASES_LAUNCH_NS"])
end = time.monotonic_ns()
step = (end - start) / len(names) / 1e9
parts = [{"name": name, "wall_s": step, "cpu_s": step} for name in names]
spread = {"min": 0.001, "max": 0.002, "sum": 0.003}
print(json.dumps({"vt_phases": 1, "b": b, "n": n, "team": b, "runtime": "fakeomp",
                  "start_ns": start, "end_ns": end, "parts": parts, "future_key": [1],
                  "threads": {k: spread for k in ("work_wall_s", "work_cpu_s", "wait_wall_s",
                                                  "start_wall_s")}}), file=sys.stderr)
"""
FAKE_MPIRUN = r"""#!/bin/sh
echo "$*" >> "$MPIRUN_LOG"
shift 6
exec "$@"
"""


def write_script(directory, name, body):
    """An executable script in directory; returns its path."""
    path = os.path.join(directory, name)
    with open(path, "w") as f:
        f.write(body)
    os.chmod(path, 0o755)
    return path


def run_tool(args, cwd, env=None, tool=TOOL, **kwargs):
    """Runs a tool with this interpreter; returns the finished process (text)."""
    return subprocess.run([sys.executable, tool, *args], cwd=cwd, env=env, capture_output=True,
                          text=True, timeout=240, **kwargs)


def read_rows(path):
    """The CSV's header line and rows as dicts of text, '#' lines skipped."""
    with open(path, newline="") as f:
        reader = csv.DictReader(line for line in f if not line.startswith("#"))
        return reader.fieldnames, list(reader)


def read_facts(path):
    """The CSV's '# key: value' lines as a dict."""
    with open(path) as f:
        return dict(line[2:].rstrip("\n").split(": ", 1) for line in f if line.startswith("# "))


def assert_clean_failure(proc, status, message):
    """The process exited with status, said message on stderr, and printed no traceback."""
    assert proc.returncode == status, proc.stderr
    assert message in proc.stderr
    assert "Traceback" not in proc.stderr
