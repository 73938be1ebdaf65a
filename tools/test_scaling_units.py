"""Tests of the scaling report's modules in process: the listing checker, the phase
line, the statistics, the cost model and the CSV writer.
"""

import csv
import io
import json
import math
import signal

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import numpy as np  # noqa: E402
import pytest  # noqa: E402

import scaling_report  # noqa: E402
from scaling import outputs, page, plots, provenance, run, stats, table, text  # noqa: E402
from scaling_fakes import VALID_FAKE, write_script  # noqa: E402

# ---------------------------------------------------------------- outside text


@pytest.mark.parametrize("raw,shown", [
    ("plain é text", "plain é text"),
    ("\x1b[2J\x07\x9b", "\\x1b[2J\\x07\\x9b"),
    # A right-to-left override shows "evil.py" as "yp.live"; an isolate and a
    # line separator move or break the text around them.
    ("x\u202eyp.live", "x\\u202eyp.live"),
    ("a\u2066b\u2069c\u200f", "a\\u2066b\\u2069c\\u200f"),
    ("one\u2028two\nthree", "one\\u2028two\\x0athree"),
])
def test_outside_text_reaches_the_terminal_with_its_controls_shown(raw, shown):
    assert text.escaped(raw) == shown


# ---------------------------------------------------------------- checking listings

GOOD_LISTING = b"2 3 1 \n1 2 3 \nTotal waktu 0.001234"
BAD_LISTINGS = [
    ("line 2 out of order", b"2 3 1 \n1 3 2 \nTotal waktu 0.100000", "item 2 is 3, not 2"),
    ("line 2 short", b"2 3 1 \n1 2 \nTotal waktu 0.100000", "line 2 is not 1..3: it has 2 items"),
    ("line 2 long", b"2 3 1 \n1 2 3 4 \nTotal waktu 0.100000", "more than 3 items"),
    ("line 1 repeats", b"2 2 1 \n1 2 3 \nTotal waktu 0.100000", "item 2 is 2, seen before"),
    ("line 1 out of range", b"4 3 1 \n1 2 3 \nTotal waktu 0.100000", "item 1 is 4"),
    ("line 1 short", b"2 1 \n1 2 3 \nTotal waktu 0.100000", "line 1 is not a permutation"),
    ("no space after last", b"2 3 1\n1 2 3 \nTotal waktu 0.100000", "not followed by a space"),
    ("two spaces", b"2 3  1 \n1 2 3 \nTotal waktu 0.100000", "item 3 is ''"),
    ("leading zero", b"2 3 1 \n01 2 3 \nTotal waktu 0.100000", "item 1 is '01'"),
    ("escape byte", b"2 3 1 \n\x1b[2J 2 3 \nTotal waktu 0.100000", "item 1 is '\\x1b[2J'"),
    ("endless item", b"2 3 1 \n1 2 3" + b"3" * 100, "longer than any 32-bit integer"),
    ("no timing", b"2 3 1 \n1 2 3 \n", "line 3 is ''"),
    ("five decimals", b"2 3 1 \n1 2 3 \nTotal waktu 0.10000", "line 3 is"),
    ("newline after timing", b"2 3 1 \n1 2 3 \nTotal waktu 0.100000\n", "line 3 is"),
    ("cut off", b"2 3 1 \n1 2", "ends before the end of the line"),
]
CHUNKS = [1, 2, 3, 5, 8, run.CHUNK_BYTES]


@pytest.mark.parametrize("chunk", CHUNKS)
def test_a_good_listing_gives_its_timing_at_any_read_size(chunk):
    assert run.verify_output(io.BytesIO(GOOD_LISTING), 3, chunk) == 0.001234
    assert run.verify_output(io.BytesIO(b"1 \n1 \nTotal waktu 0.500000"), 1, chunk) == 0.5


@pytest.mark.parametrize("chunk", CHUNKS)
@pytest.mark.parametrize("name,output,message", BAD_LISTINGS, ids=[b[0] for b in BAD_LISTINGS])
def test_a_bad_listing_is_named(name, output, message, chunk):
    with pytest.raises(run.CheckFailed) as caught:
        run.verify_output(io.BytesIO(output), 3, chunk)
    assert message in str(caught.value)
    assert "\x1b" not in str(caught.value)


# ---------------------------------------------------------------- the phase line

def phase_line(parts, end_ns=1_000_000_000, **extra):
    """A phase line's bytes with the given (name, wall) parts."""
    record = {"vt_phases": 1, "end_ns": end_ns, "team": 4, "runtime": "libgomp",
              "parts": [{"name": n, "wall_s": w, "cpu_s": w} for n, w in parts], **extra}
    return b"some warning\n" + json.dumps(record).encode() + b"\n"


def test_the_phase_line_gives_names_and_order_and_the_exit_part():
    parts = [("zeta", 0.1), ("team_start", 0.2), ("alpha", 0.3), ("region_end", 0.05)]
    phases = run.parse_phases(phase_line(parts), 1_250_000_000)
    assert phases.names == ["zeta", "team_start", "alpha", "region_end", "exit"]
    assert phases.wall["exit"] == pytest.approx(0.25)
    assert stats.region_wall(phases) == pytest.approx(0.55)


@pytest.mark.parametrize("stderr,message", [
    (b"", "not the phases JSON line"),
    (b"\x1b]0;title\x07\n", "not the phases JSON line"),
    (b'{"vt_phases": 2, "parts": [], "end_ns": 1}\n', "not a vt_phases 1 record"),
    (b'{"vt_phases": 1, "end_ns": 1}\n', "lacks its parts"),
    (phase_line([("a", -1.0)]), "without a name or a wall time"),
    (phase_line([("a", 0.1), ("a", 0.1)]), "without a name or a wall time"),
    (phase_line([("a", 0.1)], end_ns=3_000_000_000), "after the process ended"),
])
def test_a_bad_phase_line_is_a_failed_check(stderr, message):
    with pytest.raises(run.CheckFailed) as caught:
        run.parse_phases(stderr, 2_000_000_000)
    assert message in str(caught.value)
    assert "\x1b" not in str(caught.value) and "\x07" not in str(caught.value)


# ---------------------------------------------------------------- statistics

def runs_of(walls, cpu=0.001):
    """Runs with these wall times."""
    return [run.Run(w, cpu) for w in walls]


def test_speedup_efficiency_and_their_ranges_follow_from_the_runs():
    case = run.Case("strong", 100, 4, parallel=runs_of([1.0, 2.0, 4.0]),
                    single=runs_of([3.0, 6.0, 9.0]))
    (row,) = stats.summarize([case], 2, "passive", 3, [])
    assert (row["wall_s"], row["wall_s_min"], row["wall_s_max"]) == (2.0, 1.0, 4.0)
    assert row["speedup"] == 3.0
    assert (row["speedup_min"], row["speedup_max"]) == (0.75, 9.0)
    assert row["efficiency"] == 1.5  # min(B, cores) = 2
    assert row["check"] == "ok"


def spread_runs(centre, count=9, step=0.0002):
    """count runs a small step apart, their median centre."""
    return runs_of([centre + step * (k - count // 2) for k in range(count)])


@pytest.mark.parametrize("buckets,ranks,parallel,single,warned", [
    (1, None, 0.0804, 0.0799, False),   # the same configuration, within the threshold
    (1, None, 0.1056, 0.0800, True),    # the same configuration, 1.32 x apart
    (1, None, 0.0800, 0.1056, True),
    (4, None, 0.0800, 0.1056, False),   # different teams: a speedup, not noise
    (3, 3, 0.1056, 0.0800, True),       # one thread a rank: alike again
])
def test_a_shift_between_modes_that_run_alike_is_a_warning(buckets, ranks, parallel, single,
                                                           warned):
    case = run.Case("strong", 1000, buckets, ranks=ranks, parallel=spread_runs(parallel),
                    single=spread_runs(single))
    lines = stats.mode_shift_warnings([case])
    assert bool(lines) == warned
    if warned:
        assert lines[0].startswith(f"{case.label()}: both modes run the same configuration, yet "
                                   f"the B-thread runs' median wall time is "
                                   f"{parallel / single:.3f} x the one-thread runs'")


@pytest.mark.parametrize("buckets,ranks,parallel,single,said", [
    (1, None, [1.0, 1.2, 1.4], [1.3, 1.4, 1.5], "efficiency 1.17 (runs' range 0.93 to 1.50; "
     "medians 1.400000 s on one thread, 1.200000 s on B): noise, as one thread runs in both modes"),
    (2, 2, [0.50, 0.51, 0.52], [1.30, 1.31, 1.32], "noise, as one thread runs in both modes"),
    (2, None, [0.5, 0.6, 0.7], [1.3, 1.4, 1.5], "noise, as its range holds 1; raise --repeats"),
    (2, None, [0.50, 0.51, 0.52], [1.30, 1.31, 1.32], "superlinear, as even its lowest exceeds 1"),
    (2, None, [0.7, 0.75, 0.8], [1.3, 1.4, 1.5], None),
])
def test_an_efficiency_above_one_is_called_noise_or_superlinear(buckets, ranks, parallel, single,
                                                                said):
    case = run.Case("strong", 100, buckets, ranks=ranks, parallel=runs_of(parallel),
                    single=runs_of(single))
    rows = stats.summarize([case], 15, "passive", 3, [])
    lines = stats.efficiency_warnings(rows, [case])
    if said is None:
        assert lines == []
    else:
        assert len(lines) == 1 and lines[0].startswith(case.label() + ": efficiency ")
        assert said in lines[0]


@pytest.mark.parametrize("walls,warned", [([1.0, 1.1, 1.2], False), ([1.0, 1.2, 1.6], True)])
def test_the_noise_warning_fires_on_a_wide_spread_only(walls, warned):
    case = run.Case("strong", 100, 4, parallel=runs_of(walls), single=runs_of([2.0, 2.0, 2.0]))
    rows = stats.summarize([case], 2, "passive", 3, [])
    lines = stats.noise_warnings(rows, [case.label()])
    assert bool(lines) == warned
    assert all("strong N=100 B=4: wall time, B threads" in line for line in lines)


def test_a_clear_difference_is_a_change_with_an_interval_around_it():
    rng = np.random.default_rng(1)
    a = 1.0 + 0.02 * rng.standard_normal(15)
    b = 0.5 + 0.01 * rng.standard_normal(15)
    found = stats.compare_samples(list(a), list(b))
    assert found["verdict"] == "faster"
    assert found["low"] < found["ratio"] < found["high"]
    assert found["low"] < 0.5 < found["high"] or abs(found["ratio"] - 0.5) < 0.02
    assert found["p"] < 0.001
    assert stats.compare_samples(list(b), list(a))["verdict"] == "slower"


@pytest.mark.parametrize("shift", [1.0, 1.004])
def test_a_difference_within_the_noise_threshold_is_no_change(shift):
    # 1.004 is significant (p tiny, spread 0.01 %) but inside the 1 % threshold.
    rng = np.random.default_rng(2)
    a = 1.0 + 0.0001 * rng.standard_normal(20)
    b = shift + 0.0001 * rng.standard_normal(20)
    assert stats.compare_samples(list(a), list(b))["verdict"] == "no change"


def test_a_median_that_can_resample_to_zero_gives_an_open_interval_and_valid_json(tmp_path):
    found = stats.compare_samples([0.0, 1e-6, 1e-6], [1e-6, 1e-6, 1e-6])
    assert found["verdict"] == "no change" and found["high"] == math.inf
    path = str(tmp_path / "out.json")
    table.write_json({"rows": [found]}, path)
    with open(path) as f:
        assert json.load(f)["rows"][0]["high"] is None


@pytest.mark.parametrize("row,said", [
    ({"ratio": 1.47, "low": 1.4, "high": 1.55, "spread": 0.05, "p": 0.0001, "p_holm": 0.0004,
      "verdict": "slower"}, "B ran 1.47 ± 0.05 times slower than A [1.4, 1.55], p < 0.001: slower"),
    ({"ratio": 0.5, "low": 0.4, "high": 0.625, "spread": 0.01, "p": 0.0001, "p_holm": 0.02,
      "verdict": "faster"}, "B ran 2 ± 0.04 times faster than A [1.6, 2.5], p = 0.020: faster"),
    ({"ratio": 1.0, "low": 0.9, "high": 1.1, "spread": 0.05, "p": 0.7, "verdict": "no change"},
     "B ran 1 ± 0.05 times slower than A [0.9, 1.1], p = 0.700: no change"),
])
def test_the_comparison_line_reads_as_hyperfine_gives_it(row, said):
    assert stats.describe_comparison(row) == said


@pytest.mark.parametrize("case,runs,said", [
    (run.Case("strong", 1000, 4), None, "strong N=1000 B=4"),
    (run.Case("weak", 40, 4, per_bucket=10), None, "weak K=10 N=40 B=4"),
    (run.Case("strong", 1000, 4, ranks=2), None, "strong N=1000 B=4 P=2"),
    (run.Case("weak", 40, 4, per_bucket=10, ranks=1), "1 thread", "weak K=10 N=40 B=4 P=1"),
])
def test_a_case_has_one_name_in_warnings_and_in_comparisons(case, runs, said):
    assert case.label() == said
    row = stats.case_columns(case) | ({"runs": runs} if runs else {})
    assert table.comparison_label(row) == said + (f", {runs}" if runs else "")


def holm_by_hand(p_values):
    """Holm's correction written out: rank the p-values, scale, and keep the running maximum."""
    known = sorted((p, i) for i, p in enumerate(p_values) if p == p)
    out, biggest = [math.nan] * len(p_values), 0.0
    for k, (p, i) in enumerate(known):
        biggest = max(biggest, (len(known) - k) * p)
        out[i] = min(biggest, 1.0)
    return out


@pytest.mark.parametrize("p_values,expected", [
    ([0.01, 0.04, 0.03, 0.005], [0.03, 0.06, 0.06, 0.02]),
    ([math.nan, 0.5, 0.2], [math.nan, 0.5, 0.4]),
    ([0.9, 0.6], [1.0, 1.0]),
    ([0.001], [0.001]),
    (list(np.random.default_rng(4).uniform(0, 0.2, 48)), None),
])
def test_holm_corrects_the_p_values_for_their_number(p_values, expected):
    found = stats.holm(p_values)
    reference = holm_by_hand(p_values)
    assert found == pytest.approx(reference, nan_ok=True)
    if expected is not None:
        assert found == pytest.approx(expected, nan_ok=True)


def test_a_comparison_of_many_metrics_judges_by_the_corrected_p():
    # The wall time differs by 3 % at p = 0.002 (six runs a side, apart): a change when it is
    # one of two questions, not when it is one of 48.
    rng = np.random.default_rng(5)
    first = [run.Run(1.0 + 0.001 * v, 0.5) for v in rng.standard_normal(6)]
    second = [run.Run(1.03 + 0.001 * v, 0.5) for v in rng.standard_normal(6)]
    case = run.Case("strong", 10, 2, parallel=first, single=second)
    (row, *_) = stats.compare([case] * 24, [])
    assert row["p"] < 0.05 and row["low"] > 1.01
    assert row["p_holm"] >= 0.05
    assert row["verdict"] == "no change"
    (alone, _) = stats.compare([case], [])
    assert (alone["first"], alone["second"]) == ("A", "B")
    assert alone["verdict"] == "slower"


@pytest.mark.parametrize("n,a,c,d", [(1_000_000, 2.5e-10, 3e-5, 0.002), (320_000, 1e-9, 1e-4, 0.0)])
def test_the_cost_model_recovers_known_coefficients(n, a, c, d):
    rng = np.random.default_rng(3)
    # Past the best B (2887 and 1012 here), so that both terms show.
    buckets = np.repeat(2 ** np.arange(15), 5)
    exact = a * n * n / buckets + c * buckets + d
    noisy = exact * (1 + 0.01 * rng.standard_normal(exact.size))
    model = stats.fit_cost_model(n, buckets, noisy)
    assert model["a"] == pytest.approx(a, rel=0.03)
    assert model["c"] == pytest.approx(c, rel=0.05)
    assert abs(model["a"] - a) < 4 * model["a_err"] and abs(model["c"] - c) < 4 * model["c_err"]
    assert abs(model["d"] - d) < 3 * model["d_err"] + 1e-4
    assert model["a_err"] > 0 and model["c_err"] > 0
    assert model["best_b"] == pytest.approx(n * math.sqrt(a / c), rel=0.05)


def test_the_cost_model_needs_four_bucket_counts():
    assert stats.fit_cost_model(1000, [1, 2, 4, 1, 2, 4], [1, 0.5, 0.3, 1, 0.5, 0.3]) is None


def test_a_flat_sweep_names_no_best_b_and_no_certainty(recwarn):
    model = stats.fit_cost_model(100, [1, 2, 4, 8], [1.0, 1.0, 1.0, 1.0])
    assert math.isnan(model["best_b"])
    assert model["d"] == pytest.approx(1.0)
    assert "a <= 0 and c <= 0" in model["best_b_said"]
    assert not [w for w in recwarn if "Covariance" in str(w.message)]


# (a, c, swept B, what the model must say of its least B). N = 10^6, d = 2 ms,
# five runs a B with 3 % noise; the true least B is 10^6 sqrt(a / c).
LEAST_B_CASES = [
    (3e-13, 1.5e-4, [1, 2, 4, 8, 16, 30, 60], "least at B = 4"),          # 44.7: inside
    (3e-13, -4e-5, [1, 2, 4, 8, 16, 30], "c <= 0: within this sweep no B costs more"),
    (0.0, 1.5e-4, [1, 2, 4, 8, 16, 30], "a <= 0"),
    (3e-11, 1.5e-4, [1, 2, 4, 8, 16, 30], "extrapolation"),              # 447: far beyond
]


@pytest.mark.parametrize("a,c,buckets,said", LEAST_B_CASES)
def test_the_model_says_its_least_b_or_why_it_has_none(a, c, buckets, said):
    rng = np.random.default_rng(5)
    b = np.repeat(buckets, 5)
    exact = a * 1e12 / b + c * b + 0.002
    model = stats.fit_cost_model(1_000_000, b, exact * (1 + 0.03 * rng.standard_normal(b.size)))
    assert said in model["best_b_said"]
    assert "nan" not in model["best_b_said"] and "inf" not in model["best_b_said"]
    lines = table.format_models([{**model, "best_b_cpu_measured": 1,
                                  "best_b_wall_measured": 1}], 15, "--cores")
    assert "nan" not in lines and "inf" not in lines
    if said.startswith("least"):
        true = 1e6 * math.sqrt(a / c)
        assert model["best_b_low"] < true < model["best_b_high"]
        assert "95 % interval" in model["best_b_said"]


def test_the_least_b_interval_is_unbounded_where_resamples_lose_the_thread_term():
    # c is a tenth of its noise: some resamples fit c <= 0, whose least B lies
    # beyond any B, so the interval's top is infinite and said in words.
    rng = np.random.default_rng(3)  # a draw that fits c > 0 outright
    b = np.repeat([1, 2, 4, 8, 16], 4)
    exact = 3e-13 * 1e12 / b + 2e-6 * b + 0.002
    model = stats.fit_cost_model(1_000_000, b, exact * (1 + 0.05 * rng.standard_normal(b.size)))
    assert not model["best_b_reason"]
    assert model["best_b_high"] == math.inf
    assert "unbounded" in model["best_b_said"]


def test_the_page_folds_its_warnings_under_their_count_and_captions_each_plot():
    said = page.render("t", {"commit": "abc"}, "cmd", ["w <1>", "w 2"],
                       [("Results", "<table></table>")], {"model-2": "<svg></svg>"}, (),
                       ["N = 3: least at B = 2"])
    assert said.index("<h2>Summary</h2>") < said.index("<h2>Noise warnings</h2>") \
        < said.index("<h2>Results</h2>") < said.index("<h2>Plots</h2>") \
        < said.index("<h2>Provenance</h2>")
    assert "<details><summary" in said and "2 warnings" in said and "w &lt;1&gt;" in said
    assert "fitted cost model" in said and "(page 2)" in said
    quiet = page.render("t", {}, "cmd", [], [], {})
    assert "<h2>Summary</h2>" not in quiet and "none: every case was steady" in quiet


# ---------------------------------------------------------------- CSV in and out

HOSTILE = ["`touch pwned`", "$(touch pwned)", 'system("touch pwned")', "a\nb\r\nc",
           "\x1b[31mred\x07", '"quoted", comma', "<script>alert(1)</script>", "$x$"]


def test_no_value_written_to_the_csv_forges_a_line(tmp_path):
    path = str(tmp_path / "out.csv")
    facts = {f"key{i}": value for i, value in enumerate(HOSTILE)}
    rows = [{"mode": value, "n": 1, "buckets": 1, "cores": 1, "wall_s": 1.0, "wall_1t_s": 1.0,
             "cpu_s": 1.0, "speedup": 1.0} for value in HOSTILE]
    table.write_csv(rows, facts, path)
    with open(path, newline="") as f:
        content = f.read()
    assert "\x1b" not in content and "\x07" not in content
    records = list(csv.reader(io.StringIO(content.split("mode,", 1)[1])))
    assert len(records) == 1 + len(rows)
    assert content.count("\n# ") + content.startswith("# ") == len(facts)
    read_facts_, _, read_back = table.read_csv(path)
    assert list(read_facts_) == list(facts)
    assert [r["mode"] for r in read_back][0] == HOSTILE[0]


# ---------------------------------------------------------------- provenance and defaults

COMMIT = "0123456789abcdef0123456789abcdef01234567"


@pytest.mark.parametrize("head,files,expected", [
    ("ref: refs/heads/main\n", {"refs/heads/main": COMMIT + "\n"}, COMMIT[:12]),
    ("ref: refs/heads/main\n",
     {"packed-refs": "# pack-refs with: peeled\n" + COMMIT + " refs/heads/main\n"}, COMMIT[:12]),
    (COMMIT + "\n", {}, COMMIT[:12]),
    ("ref: refs/heads/gone\n", {"packed-refs": ""}, None),
    ("not a commit\n", {}, None),
], ids=["loose ref", "packed ref", "detached", "missing ref", "garbage"])
def test_the_commit_is_read_from_the_git_folder_without_git(tmp_path, head, files, expected):
    git_dir = tmp_path / ".git"
    (git_dir / "refs" / "heads").mkdir(parents=True)
    (git_dir / "HEAD").write_text(head)
    for path, content in files.items():
        (git_dir / path).write_text(content)
    (tmp_path / "tools").mkdir()
    assert provenance.head_commit_from_files(str(tmp_path / "tools")) == expected


@pytest.mark.parametrize("cores,expected", [(1, [1, 2]), (2, [1, 2, 4]), (3, [1, 2, 4, 6]),
                                            (4, [1, 2, 4, 8]), (15, [1, 2, 4, 8, 16, 30])])
def test_the_default_sweep_doubles_from_1_to_twice_the_cores(cores, expected):
    assert scaling_report.default_bucket_counts(cores) == expected


# ---------------------------------------------------------------- writing the outputs

def test_staged_outputs_appear_together_or_not_at_all(tmp_path):
    (tmp_path / "old.csv").write_text("the last run's")
    staged = outputs.Staged()
    for name in ("old.csv", "new.json"):
        with open(staged.stage(str(tmp_path / name)), "w") as f:
            f.write("this run's")
    assert (tmp_path / "old.csv").read_text() == "the last run's"
    assert not (tmp_path / "new.json").exists()
    staged.discard()  # as an interrupt does: the temporary files go, the old file stays
    assert sorted(os.listdir(tmp_path)) == ["old.csv"]
    assert outputs.interrupted_message(2, staged.committed) == "interrupted (SIGINT); nothing written"
    staged = outputs.Staged()
    for name in ("old.csv", "new.json"):
        staged.write("a file", str(tmp_path / name), lambda path: open(path, "w").write("now"))
    assert staged.write("a file", str(tmp_path / "gone" / "x"), lambda path: None) is False
    assert staged.commit() == [str(tmp_path / "old.csv"), str(tmp_path / "new.json")]
    assert sorted(os.listdir(tmp_path)) == ["new.json", "old.csv"]
    assert (tmp_path / "old.csv").read_text() == "now"
    assert staged.failures == [f"cannot write a file {tmp_path}/gone/x: No such file or directory"]
    assert outputs.interrupted_message(15, staged.committed).startswith(
        f"interrupted (SIGTERM); wrote only {tmp_path}/old.csv, ")


@pytest.fixture
def own_signals():
    """Puts back the handlers of the signals that the report takes over in process."""
    saved = {s: signal.getsignal(s) for s in outputs.ENDING_SIGNALS}
    yield
    for signum, handler in saved.items():
        signal.signal(signum, handler)


def test_an_interrupt_while_drawing_leaves_the_tables_written_and_says_so(tmp_path, monkeypatch,
                                                                          capsys, own_signals):
    program = write_script(str(tmp_path), "vornikel_tasphrine", VALID_FAKE)

    def interrupted(*_args):
        raise outputs.Interrupted(signal.SIGINT)
    monkeypatch.setattr(plots, "report_figures", interrupted)
    monkeypatch.chdir(tmp_path)
    status = scaling_report.main(["--program", program, "--sizes", "3", "--buckets", "1",
                                  "--repeats", "1", "--html", "p.html"])
    assert status == 130
    assert "interrupted (SIGINT); wrote only scaling.csv, scaling.json" in capsys.readouterr().err
    assert sorted(os.listdir(tmp_path)) == ["scaling.csv", "scaling.json", "vornikel_tasphrine"]


def sweep_rows(sizes):
    """One row a size, as a sweep of B = 1 and 2 would give."""
    return [{"mode": "strong", "n": n, "buckets": b, "cores": 2, "wall_s": 1.0, "wall_1t_s": 1.5,
             "cpu_s": 0.5, "speedup": 1.5} for n in sizes for b in (1, 2)]


def test_a_figure_that_cannot_be_drawn_is_named_and_the_others_are_drawn(monkeypatch):
    def too_large(_groups):
        raise ValueError("Image size of 640x68480 pixels is too large")
    monkeypatch.setattr(plots, "speedup_figure", too_large)
    rows = sweep_rows(range(1, 11))
    figures, notes = plots.report_figures(list(rows[0]), rows)
    assert sorted(figures) == ["efficiency", "efficiency-2", "time", "time-2"]
    assert notes == ["the speedup plot could not be drawn: Image size of 640x68480 pixels is "
                     "too large", "the speedup-2 plot could not be drawn: Image size of "
                     "640x68480 pixels is too large"]
    plots.close(figures)


def test_a_figure_that_cannot_be_an_svg_keeps_its_png_and_is_named(tmp_path, monkeypatch):
    rows = sweep_rows([1])
    figures, notes = plots.report_figures(list(rows[0]), rows)
    real_svg = plots.svg_text

    def svg_text(fig):
        if fig is figures["speedup"]:
            raise ValueError("no SVG of this one")
        return real_svg(fig)
    monkeypatch.setattr(plots, "svg_text", svg_text)
    staged = outputs.Staged()
    svgs = plots.stage_figures(staged, figures, str(tmp_path / "s"), notes, svgs=True)
    staged.commit()
    assert sorted(svgs) == ["efficiency", "time"]
    assert all(svg.startswith("<svg") for svg in svgs.values())
    assert notes == ["the speedup plot is not on the page: no SVG of this one"]
    assert sorted(os.listdir(tmp_path)) == ["s-efficiency.png", "s-speedup.png", "s-time.png"]
    assert not staged.failures
