"""Tests of bench/run_programs.py, which times whole programs side by side: its messages and
its reading of a program's environment prefix, against fake programs.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from scaling_fakes import VALID_FAKE, assert_clean_failure, run_tool, write_script  # noqa: E402

import pytest  # noqa: E402

RUN_PROGRAMS = os.path.join(os.path.dirname(HERE), "bench", "run_programs.py")
PHASE_LINE_FAKE = "#!/bin/sh\nread n\nprintf '1 \\n1 \\nTotal waktu 0.000100'\necho '{}' >&2\n"


@pytest.mark.parametrize("options,script,status,message", [
    (["--rounds", "0"], VALID_FAKE, 2, "argument --rounds: expected an integer from 1, got '0'"),
    (["--rounds", "-1"], VALID_FAKE, 2, "expected an integer from 1, got '-1'"),
    (["--env", "OMP_WAIT_POLICY"], VALID_FAKE, 2,
     "argument --env: expected NAME=VALUE, got 'OMP_WAIT_POLICY'"),
    (["--env", "=passive"], VALID_FAKE, 2, "expected NAME=VALUE, got '=passive'"),
    (["--env", "A B=1"], VALID_FAKE, 2, "expected NAME=VALUE, got 'A B=1'"),
    ([], None, 2, "run_programs: program not found: missing"),
    ([], "#!/bin/sh\necho 'no memory \033[2J' >&2\nexit 1\n", 1,
     "prog: exit status 1: no memory \\x1b[2J"),
    (["--phases"], PHASE_LINE_FAKE.format("[1]"), 1,
     "prog: the last line of standard error is not the phase line"),
    (["--phases"], PHASE_LINE_FAKE.format("null"), 1, "is not the phase line"),
    (["--phases"], PHASE_LINE_FAKE.format('{"parts": [{"name": "a"}]}'), 1,
     "is not the phase line"),
    ([], "#!/bin/sh\nread n\necho 1\n", 1, "prog: no timing line at the end of its output"),
    (["--phases"], PHASE_LINE_FAKE.format("[" * 5000 + "]" * 5000), 1, "is not the phase line"),
    *[(["--phases"], PHASE_LINE_FAKE.format(f'{{"parts": [{{"name": "a", "wall_s": {wall}}}]}}'),
       1, f"prog: the phase line's part a has no time in seconds: {shown}")
      for wall, shown in (("NaN", "nan"), ("-1e999", "-inf"), ("-1", "-1"), ("9" * 400, "9" * 40),
                          ("true", "True"), ('"0.5"', "'0.5'"))],
], ids=["no rounds", "negative rounds", "env without =", "env without name",
        "env name with a blank", "missing", "exit 1", "array line", "null line",
        "part without time", "no timing line", "deep line", "NaN part", "-inf part",
        "negative part", "400-digit part", "true part", "string part"])
def test_a_bad_option_or_a_failing_run_is_one_line_and_a_status(tmp_path, options, script,
                                                                status, message):
    program = write_script(str(tmp_path), "prog", script) if script else "missing"
    proc = run_tool(["--threads", "2", "--count", "3", "--rounds", "2", *options, program],
                    cwd=tmp_path, tool=RUN_PROGRAMS)
    assert_clean_failure(proc, status, message)
    assert "\x1b" not in proc.stderr


def test_a_path_holding_equals_and_colons_is_a_path_and_a_prefix_still_sets_the_environment(
        tmp_path):
    odd = tmp_path / "a=b:c"
    odd.mkdir()
    program = write_script(str(odd), "prog", VALID_FAKE)
    log = tmp_path / "log"
    env = dict(os.environ, FAKE_LOG=str(log))
    relative = "a=b:c/prog"
    proc = run_tool(["--threads", "3", "--count", "4", "--rounds", "2", relative,
                     f"OMP_WAIT_POLICY=active:{relative}", program], cwd=tmp_path, env=env,
                    tool=RUN_PROGRAMS)
    assert proc.returncode == 0, proc.stderr
    # Each line: name, B, N, OMP_THREAD_LIMIT, OMP_WAIT_POLICY, ...
    policies = sorted(line.split()[4] for line in log.read_text().splitlines())
    assert policies == ["active", "active", "unset", "unset", "unset", "unset"]
    rows = proc.stdout.splitlines()[3:]
    assert [row.split()[0] for row in rows] == [relative, f"OMP_WAIT_POLICY=active:{relative}",
                                                program]
    # Every fake prints the same Total waktu: a ratio of 1 and no change, each against the first.
    assert all("0.000100   1.000" in row and "no change" in row for row in rows)


def test_the_help_prints_the_examples_as_they_are_typed():
    proc = run_tool(["--help"], cwd=HERE, tool=RUN_PROGRAMS)
    assert proc.returncode == 0
    assert ("bench/run_programs.py --threads 1 --count 20000 --rounds 21 \\\n"
            "      build/vornikel_tasphrine build/bench/vornikel_tasphrine_floor") in proc.stdout


def test_a_part_that_only_one_program_has_is_shown_for_it(tmp_path):
    # A program of an earlier commit that had no part "inputs", beside one that splits it out.
    before = write_script(str(tmp_path), "before", PHASE_LINE_FAKE.format(
        '{"parts": [{"name": "randomarr", "wall_s": 0.004}]}'))
    after = write_script(str(tmp_path), "after", PHASE_LINE_FAKE.format(
        '{"parts": [{"name": "inputs", "wall_s": 0.001}, {"name": "randomarr", "wall_s": 0.002}]}'))
    proc = run_tool(["--phases", "--threads", "2", "--count", "3", "--rounds", "2", before, after],
                    cwd=tmp_path, tool=RUN_PROGRAMS)
    assert proc.returncode == 0, proc.stderr
    rows = {line.split()[0]: line.split()[1:] for line in proc.stdout.splitlines()
            if line.split() and line.split()[0] in ("inputs", "randomarr")}
    assert rows["inputs"] == ["-", "-", "0.001000", "-"]
    assert rows["randomarr"] == ["0.004000", "1.000", "0.002000", "0.500"]
