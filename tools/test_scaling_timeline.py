"""Tests of one run's timeline: the trace file, the figures in words, the drawing, the page.

A saved phase line (B = 5 on a team of 3) and, when CTest names the
phase-timed build (VT_PHASES_PROGRAM), real runs of it; headless Chromium
for the page.
"""

import json
import os
import subprocess
import sys
import types

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import pytest  # noqa: E402

from scaling import outputs, plots, timeline, trace  # noqa: E402
from scaling_fakes import (FAKE_PHASES, PHASES_PROGRAM, PROGRAM, assert_clean_failure,  # noqa: E402
                           run_tool, write_script)
from test_scaling_report import CHROMIUM, dump_and_shoot  # noqa: E402

TRACER = os.path.join(HERE, "phase_trace.py")
SAVED_LINE = os.path.join(HERE, "testdata", "phase-line-b5-team3.json")
# The trace's times are microseconds with three decimals: each span is exact to 1 ns.
US_ROUNDING = 0.001
needs_phases = pytest.mark.skipif(PHASES_PROGRAM is None, reason="VT_PHASES_PROGRAM is not set")


def real_line(b, n, env=None):
    """The phase line of one run of the phase-timed build."""
    proc = subprocess.run([PHASES_PROGRAM, str(b)], input=f"{n}\n".encode(), capture_output=True,
                          env=dict(os.environ, **(env or {})), timeout=120)
    assert proc.returncode == 0, proc.stderr[-2000:]
    return proc.stderr.decode().strip().splitlines()[-1]


def lines_to_check():
    """(label, line) pairs: the saved one, and real runs where the build is given."""
    with open(SAVED_LINE) as f:
        lines = [("saved B=5 team=3", f.read())]
    if PHASES_PROGRAM:
        lines += [("B=15", real_line(15, 60000)), ("B=64", real_line(64, 20000)),
                  ("B=7 team=2", real_line(7, 5000, {"OMP_THREAD_LIMIT": "2"}))]
    return lines


def saved_line_with(change):
    """The saved phase line, changed in place by change(record), as a line of text."""
    with open(SAVED_LINE) as f:
        record = json.load(f)
    change(record)
    return json.dumps(record) + "\n"


def spans_by_row(document):
    """The complete events by row, each row in start order, enclosing spans first."""
    rows = {}
    for event in document["traceEvents"]:
        if event["ph"] == "X":
            rows.setdefault(event["tid"], []).append(event)
    for events in rows.values():
        events.sort(key=lambda e: (e["ts"], -e["dur"]))
    return rows


def assert_nested(events):
    """Any two spans of a row are disjoint or one holds the other."""
    open_spans = []
    for e in events:
        while open_spans and e["ts"] >= open_spans[-1]["ts"] + open_spans[-1]["dur"] - US_ROUNDING:
            open_spans.pop()
        if open_spans:
            outer = open_spans[-1]
            assert e["ts"] + e["dur"] <= outer["ts"] + outer["dur"] + US_ROUNDING, (outer, e)
        open_spans.append(e)


def check_trace(document, record):
    """The trace of record: it nests, lies inside the run, and its spans add up to the line's."""
    rows = spans_by_row(json.loads(json.dumps(document)))  # as a reader of the file sees it
    main = rows[trace.MAIN_ROW]
    run = next(e for e in main if e["name"] == "run")
    assert run["ts"] == 0
    assert run["dur"] == pytest.approx((record["end_ns"] - record["start_ns"]) / 1000,
                                       abs=US_ROUNDING)
    for events in rows.values():
        assert_nested(events)
        for e in events:
            assert e["dur"] >= 0
            assert e["ts"] >= -US_ROUNDING
            assert e["ts"] + e["dur"] <= run["dur"] + US_ROUNDING, e
    assert [e["name"] for e in main if e is not run] == [p["name"] for p in record["parts"]]
    for e, part in zip([e for e in main if e is not run], record["parts"]):
        assert e["dur"] == pytest.approx(part["wall_s"] * 1e6, abs=US_ROUNDING)

    team = record["team"]
    assert sorted(rows) == list(range(team + 1))
    names = {e["tid"]: e["args"]["name"] for e in document["traceEvents"]
             if e["ph"] == "M" and e["name"] == "thread_name"}
    sums = {"start delay": 0.0, "bucket": 0.0, "wait": 0.0}
    for mark in record["thread_marks"]:
        row = rows[mark["thread"] + 1]
        first, count = mark["first_bucket"], mark["buckets"]
        expected = f"bucket {first}" if count == 1 else f"buckets {first}-{first + count - 1}"
        assert names[mark["thread"] + 1] == f"thread {mark['thread']}: {expected}"
        assert [e["name"] for e in row if e["cat"] == "bucket"] == \
            [f"bucket {first + k}" for k in range(count)]
        for e in row:
            if e["cat"] in sums:
                sums[e["cat"]] += e["dur"]
    slack = 3 * team * US_ROUNDING
    threads = record["threads"]
    assert sums["start delay"] == pytest.approx(threads["start_wall_s"]["sum"] * 1e6, abs=slack)
    assert sums["bucket"] == pytest.approx(threads["work_wall_s"]["sum"] * 1e6, abs=slack)
    assert sums["wait"] == pytest.approx(threads["wait_wall_s"]["sum"] * 1e6, abs=slack)


@pytest.mark.parametrize("label,line", lines_to_check())
def test_the_trace_nests_lies_inside_the_run_and_adds_up_to_the_line(label, line):
    record = json.loads(line)
    check_trace(trace.trace_document(trace.timeline_of(record)), record)


@pytest.mark.parametrize("label,line", lines_to_check())
def test_the_command_writes_a_trace_a_png_and_the_figures(tmp_path, label, line):
    stderr = tmp_path / "stderr"
    stderr.write_text("a warning the program printed first\n" + line + "\n")
    proc = run_tool([str(stderr), "-o", "t.json", "--png", "t.png"], cwd=tmp_path, tool=TRACER)
    assert proc.returncode == 0, proc.stderr
    check_trace(json.loads((tmp_path / "t.json").read_text()), json.loads(line))
    assert (tmp_path / "t.png").read_bytes().startswith(b"\x89PNG")
    assert "Start delays spread over" in proc.stdout and "Imbalance of work" in proc.stdout
    assert not [n for n in os.listdir(tmp_path) if n.endswith(".part")]


@pytest.mark.parametrize("content,message", [
    ("", "no phase line"),
    ('{"vt_phases": 1, "parts": []}\n', "no thread marks"),
    ('{"vt_phases": 1, "thread_marks": [{"thread": 0}], "region_ns": [1, 2], "start_ns": 0}\n',
     "is not an integer"),
    ("[" * 100000 + "]" * 100000 + "\n", "no phase line"),
    *[(saved_line_with(change), f"the phase line's {what} go back in time")
      for change, what in (
          (lambda r: r.update(end_ns=r["start_ns"] - 1), "start_ns and end_ns"),
          (lambda r: r.update(region_ns=r["region_ns"][::-1]), "region_ns"),
          (lambda r: r["thread_marks"][1].update(finish_ns=r["thread_marks"][1]["start_ns"] - 1),
           "thread 1's marks"),
          (lambda r: r["thread_marks"][0]["bucket_end_ns"].reverse(), "thread 0's marks"))],
], ids=lambda value: str(value)[:30])  # short ids: pytest puts each in the environment
def test_the_command_refuses_a_line_without_marks(tmp_path, content, message):
    proc = run_tool(["-o", "t.json"], cwd=tmp_path, tool=TRACER, input=content)
    assert_clean_failure(proc, 2, message)
    assert not (tmp_path / "t.json").exists()


@pytest.mark.parametrize("args,message", [
    (["line", "-o", "line"], "--output would overwrite the input: line"),
    (["line", "--png", "./line"], "--png would overwrite the input: line"),
    (["line", "-o", "t", "--png", "t"], "--output and --png are one file: t"),
    (["-o", "t"], "cannot read standard input: Bad file descriptor"),
])
def test_the_command_keeps_its_input_and_names_a_closed_one(tmp_path, args, message):
    with open(SAVED_LINE) as f:
        saved = f.read()
    (tmp_path / "line").write_text(saved)
    proc = subprocess.run([sys.executable, TRACER, *args], cwd=tmp_path, capture_output=True,
                          text=True, timeout=240, stdin=subprocess.DEVNULL if "line" in args else None,
                          preexec_fn=None if "line" in args else lambda: os.close(0))
    assert_clean_failure(proc, 2, message)
    assert (tmp_path / "line").read_text() == saved
    assert sorted(os.listdir(tmp_path)) == ["line"]


def synthetic(starts, bucket_ends, left):
    """A Timeline of threads starting at starts[t], their buckets ending at bucket_ends[t]."""
    threads, first = [], 0
    for t, (start, ends) in enumerate(zip(starts, bucket_ends)):
        threads.append(trace.ThreadMarks(t, first, len(ends), start, list(ends),
                                         ends[-1] if ends else start))
        first += len(ends)
    return trace.Timeline(first, 1000, "libgomp", 0, left + 5, [("team_start", 0, left)], 0, left,
                          threads)


def test_the_figures_in_words_follow_from_the_marks():
    ms = 1000000
    # Thread 0 starts at 10 ms and sorts buckets of 20 and 40 ms; thread 1
    # starts at 20 ms and sorts one of 30 ms; the caller is back at 100 ms.
    shown = synthetic([10 * ms, 20 * ms], [[30 * ms, 70 * ms], [50 * ms]], 100 * ms)
    s = timeline.summary(shown)
    assert s["start_spread_ms"] == pytest.approx(10)
    assert s["imbalance"] == pytest.approx(40 / 30)
    assert s["block_imbalance"] == pytest.approx(60 / 45)
    assert s["delay_share"] == pytest.approx(30 / 200)
    assert s["wait_share"] == pytest.approx((30 + 50) / 200)
    said = " ".join(timeline.words(shown))
    assert "spread over 10.00 ms" in said and "1.33 times the mean bucket's 30.000 ms" in said
    assert "15.0% went to start delays and 40.0% to waiting" in said


@pytest.mark.parametrize("team", [1, 15, timeline.MOST_ROWS, timeline.MOST_ROWS + 1, 2000])
def test_a_team_too_large_for_its_rows_is_drawn_in_bands_sorted_by_start(team):
    # Starts in an order unlike the threads' numbers, one bucket each.
    starts = [(t * 7919) % 1000 for t in range(team)]
    shown = synthetic(starts, [[s + 50] for s in starts], 2000)
    rows = timeline.rows_of(shown)
    assert len(rows) == min(team, timeline.MOST_ROWS)
    row_starts = [start for _, start, _, _, _, _ in rows]
    assert row_starts == sorted(row_starts)
    if team <= timeline.MOST_ROWS:
        assert [r[4] for r in rows] == [None] * team
        assert sorted(r[0] for r in rows) == sorted(f"thread {t}: bucket {t}" for t in range(team))
    else:
        ranks = [tuple(int(v) for v in r[0].split("-")) for r in rows]
        assert ranks[0][0] == 1 and ranks[-1][1] == team
        assert all(b[0] == a[1] + 1 for a, b in zip(ranks, ranks[1:]))
        for _, start, finish, left, ((low, high), _), _ in rows:
            assert low <= start <= high <= finish <= left
    timeline.plt.close(timeline.figure(shown))


@needs_phases
def test_the_report_draws_the_largest_b_and_writes_its_trace(tmp_path):
    proc = run_tool(["--program", PROGRAM, "--sizes", "20000", "--buckets", "2,60",
                     "--repeats", "3", "--trace", "run.trace.json"], cwd=tmp_path)
    assert proc.returncode == 0, proc.stderr
    assert "timeline of one run:\nB = 60, N = 20000: 60 threads" in proc.stdout
    document = json.loads((tmp_path / "run.trace.json").read_text())
    assert document["otherData"]["b"] == 60
    process = next(e for e in document["traceEvents"] if e["name"] == "process_name")
    assert process["args"]["name"] == "strong N=20000 B=60"
    assert len(spans_by_row(document)) == 1 + 60
    assert (tmp_path / "scaling-timeline.png").read_bytes().startswith(b"\x89PNG")


@pytest.mark.parametrize("args,message", [
    (["--timeline", "3"], "--timeline 3 is not among the swept bucket counts"),
    (["--trace", "no/such/dir/t.json"], "cannot write the trace file"),
    (["--compare", "P", "P", "--trace", "t.json"], "not of --compare"),
    (["--trace", "scaling.csv"], "--csv and --trace are one file"),
    (["--trace", "scaling-timeline.png"], "the plots scaling-*.png: one is --trace"),
])
def test_the_timeline_options_are_checked_before_anything_runs(tmp_path, args, message):
    program = write_script(str(tmp_path), "vornikel_tasphrine_phases", FAKE_PHASES)
    args = [program if a == "P" else a for a in args]
    proc = run_tool(["--program", program, "--sizes", "5", "--buckets", "1,2", *args],
                    cwd=tmp_path)
    assert_clean_failure(proc, 2, message)
    assert not (tmp_path / "scaling.csv").exists()


def test_a_trace_asked_of_runs_without_marks_is_a_failure_named(tmp_path):
    program = write_script(str(tmp_path), "vornikel_tasphrine_phases", FAKE_PHASES)
    proc = run_tool(["--program", program, "--sizes", "5", "--buckets", "1,2", "--repeats", "1",
                     "--trace", "t.json", "--no-plots"], cwd=tmp_path)
    assert_clean_failure(proc, 1, "no run of the timeline's case has its threads' marks")
    assert not (tmp_path / "t.json").exists()
    assert (tmp_path / "scaling.csv").exists()


@needs_phases
@pytest.mark.skipif(CHROMIUM is None, reason="chromium is not installed")
@pytest.mark.parametrize("chosen,rows_said", [
    ([], "200 threads in bands, sorted by start"),
    (["--timeline", "15"], "one row a thread, sorted by start"),
])
def test_the_page_shows_the_timeline_and_its_figures(tmp_path, chosen, rows_said):
    proc = run_tool(["--program", PROGRAM, "--sizes", "20000", "--buckets", "15,200",
                     "--repeats", "1", "--html", "report.html", "--no-plots", *chosen],
                    cwd=tmp_path)
    assert proc.returncode == 0, proc.stderr
    dom, _ = dump_and_shoot(tmp_path / "report.html", str(tmp_path))
    b = "15" if chosen else "200"
    assert f"<h2>Timeline of one run: strong N=20000 B={b}</h2>" in dom
    figure = dom.split('id="plot-timeline"', 1)[1].split("</figure>", 1)[0]
    assert "<svg" in figure and figure.count("<path") > 20
    assert rows_said in figure
    said = dom.split('class="timeline-figures"', 1)[1].split("</div>", 1)[0]
    for words in ("Start delays spread over", "Imbalance of work", "went to start delays"):
        assert words in said
    assert not (tmp_path / "scaling-timeline.png").exists()


def test_a_timeline_that_cannot_be_an_svg_is_named_and_left_off_the_page(tmp_path, monkeypatch):
    # As the other plots: the PNG and the words stay, the note says what the page lacks.
    with open(SAVED_LINE) as f:
        drawn = trace.timeline_of(json.load(f))

    def no_svg(fig):
        raise ValueError("no SVG of this one")
    monkeypatch.setattr(plots, "svg_text", no_svg)
    args = types.SimpleNamespace(plots=str(tmp_path / "s"), no_plots=False, html="page.html",
                                 trace=None)
    case = types.SimpleNamespace(label=lambda: "strong N=20 B=5")
    notes = []
    staged = outputs.Staged()
    title, body = timeline.report_section(args, staged, drawn, case, notes)
    assert notes == ["the timeline plot is not on the page: no SVG of this one"]
    assert title == "Timeline of one run: strong N=20 B=5"
    assert "<svg" not in body and "timeline-figures" in body
    assert os.listdir(tmp_path) == ["s-timeline.png"] and not staged.failures
