"""Tests of tools/scaling_plots.py on saved, hostile and broken CSV files.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from scaling_fakes import FIXTURE_CSV, PLOTTER, assert_clean_failure, run_tool  # noqa: E402

import pytest  # noqa: E402

# ---------------------------------------------------------------- plotting saved reports

HOSTILE_CSV = """# cpu: `touch pwned-cpu` $\\frac{1}{$ \\$x$ $\\undefined$ \x1b[2J
# compiler: $(touch pwned-compiler) system("touch pwned-system") </title><script>x()</script>
# date: "; system("touch pwned-date"); "
mode,n,buckets,cores,wall_s,wall_1t_s,cpu_s,speedup
"strong
`touch pwned-mode`",10,1,2,0.5,0.5,0.4,1
"strong
`touch pwned-mode`\x1b]0;t\x07",10,2,2,0.3,0.5,0.4,1.6
"""


def test_plotting_a_hostile_csv_runs_nothing(tmp_path):
    (tmp_path / "evil.csv").write_text(HOSTILE_CSV)
    proc = run_tool(["evil.csv", "--html", "evil.html"], cwd=tmp_path, tool=PLOTTER)
    assert proc.returncode == 0, proc.stderr
    assert not list(tmp_path.glob("pwned*"))
    assert "\x1b" not in proc.stderr and "\x07" not in proc.stderr
    assert (tmp_path / "evil-time.png").read_bytes().startswith(b"\x89PNG")
    page_text = (tmp_path / "evil.html").read_text()
    assert "<script>" not in page_text
    assert "&lt;script&gt;x()&lt;/script&gt;" in page_text


BAD_CSVS = [
    ("text in a number", "mode,n,buckets,cores,wall_s,wall_1t_s,cpu_s,speedup\nstrong,10,x,2,1,1,1,1\n",
     "column buckets: 'x' is not a number"),
    ("short row", "mode,n,buckets,cores,wall_s,wall_1t_s,cpu_s,speedup\nstrong,10,1,2,1\n",
     "has 5 cells, the header 8"),
    ("long row", "mode,n,buckets,cores,wall_s,wall_1t_s,cpu_s,speedup\nstrong,10,1,2,1,1,1,1,9\n",
     "has 9 cells, the header 8"),
    ("no buckets", "mode,n,buckets,cores,wall_s,wall_1t_s,cpu_s,speedup\nstrong,10,0,2,1,1,1,1\n",
     "column buckets: '0' is not a count from 1"),
    ("fractional count", "mode,n,buckets,cores,wall_s,wall_1t_s,cpu_s,speedup\nstrong,1.5,1,2,1,1,1,1\n",
     "column n: '1.5' is not a count"),
    ("empty count", "mode,n,buckets,cores,wall_s,wall_1t_s,cpu_s,speedup\nstrong,,1,2,1,1,1,1\n",
     "column n is empty"),
    ("not finite", "mode,n,buckets,cores,wall_s,wall_1t_s,cpu_s,speedup\nstrong,10,1,2,inf,1,1,1\n",
     "column wall_s: 'inf' is not a finite number"),
    ("binary", b"\x89PNG\r\n\x1a\n\xff\xfe\x00garbage", "not UTF-8 text"),
    ("NUL byte", "mode,n\x00,buckets\n", "NUL byte"),
    ("not the report's", "a,b,c\n1,2,3\n", "lacks mode, n, buckets"),
    ("no rows", "mode,n,buckets,cores,wall_s,wall_1t_s,cpu_s,speedup\n", "has no rows"),
    ("empty", "", "has no header line"),
    ("open quote", 'mode,n,buckets,cores,wall_s,wall_1t_s,cpu_s,speedup\n"strong,1,1,1,1,1,1,1\n',
     "unexpected end of data"),
    ("weak without K", "mode,n,buckets,cores,wall_s,wall_1t_s,cpu_s,speedup\nweak,10,1,2,1,1,1,1\n",
     "line 2: a weak row needs its elements per bucket in column per_bucket"),
    ("negative wall", "mode,n,buckets,cores,wall_s,wall_1t_s,cpu_s,speedup\n"
     "strong,10,1,2,1,1,1,1\nstrong,10,2,2,-0.5,1,1,1\n",
     "line 3, column wall_s: '-0.5' is not a time: it is below 0"),
    ("a comparison's", "mode,n,per_bucket,buckets,metric,median_a_s,median_b_s,ratio,low,high,p,"
     "verdict\nstrong,10,,1,wall,0.1,0.2,2,1.9,2.1,0.001,slower\n",
     "is a comparison's CSV (scaling_report.py --compare), not a sweep's"),
]


@pytest.mark.parametrize("name,content,message", BAD_CSVS, ids=[b[0] for b in BAD_CSVS])
def test_a_csv_the_plotter_cannot_read_is_a_usage_error(tmp_path, name, content, message):
    path = tmp_path / "bad.csv"
    path.write_bytes(content if isinstance(content, bytes) else content.encode())
    assert_clean_failure(run_tool([str(path)], cwd=tmp_path, tool=PLOTTER), 2, message)
    assert not list(tmp_path.glob("*.png"))


def test_figures_without_a_positive_value_are_drawn_on_linear_axes(tmp_path):
    # A case whose runs all failed has no Total waktu and no speedup.
    path = tmp_path / "failed.csv"
    path.write_text("mode,n,buckets,cores,wall_s,wall_1t_s,cpu_s,speedup\nstrong,10,1,2,,,,\n")
    proc = run_tool([str(path)], cwd=tmp_path, tool=PLOTTER)
    assert proc.returncode == 0, proc.stderr
    assert (tmp_path / "failed-speedup.png").exists()


def test_the_plotter_draws_a_saved_report_and_refuses_a_missing_one(tmp_path):
    proc = run_tool([FIXTURE_CSV, "--plots", str(tmp_path)], cwd=tmp_path, tool=PLOTTER)
    assert proc.returncode == 0, proc.stderr
    for name in ("time", "speedup", "efficiency", "breakdown"):
        assert (tmp_path / f"phases-sample-{name}.png").read_bytes().startswith(b"\x89PNG")
    assert_clean_failure(run_tool([str(tmp_path / "none.csv")], cwd=tmp_path, tool=PLOTTER), 2,
                         "cannot read")


def test_a_csv_read_from_a_pipe_has_its_plots_drawn_beside_the_caller(tmp_path):
    with open(FIXTURE_CSV) as source:
        proc = run_tool(["/dev/stdin"], cwd=tmp_path, tool=PLOTTER, input=source.read())
    assert proc.returncode == 0, proc.stderr
    assert (tmp_path / "scaling-time.png").read_bytes().startswith(b"\x89PNG")


def test_many_sizes_go_on_pages_and_the_plotter_says_what_it_leaves_out(tmp_path):
    lines = ["mode,n,buckets,cores,wall_s,wall_1t_s,cpu_s,speedup"]
    lines += [f"strong,{n},{b},2,0.5,0.9,0.4,1.8" for n in range(1, 191) for b in (1, 2)]
    (tmp_path / "many.csv").write_text("\n".join(lines) + "\n")
    proc = run_tool(["many.csv", "--html", "many.html"], cwd=tmp_path, tool=PLOTTER)
    assert proc.returncode == 0, proc.stderr
    for name in ("time", "speedup", "efficiency"):
        assert sorted(p.name for p in tmp_path.glob(f"many-{name}*.png")) == sorted(
            [f"many-{name}.png"] + [f"many-{name}-{k}.png" for k in (2, 3, 4)])
        said = f"the {name} plot shows the first 32 of its 190 panels, on 4 pages"
        assert said in proc.stderr
    assert "shows the first 32 of its 190 panels" in (tmp_path / "many.html").read_text()


@pytest.mark.parametrize("args,message", [
    (["p.csv", "--html", "p.csv"], "--html would overwrite the CSV: p.csv"),
    (["p.csv", "--html", "./sub/../p.csv"], "--html would overwrite the CSV"),
    (["x-time.png", "--plots", "x"], "the plots x-*.png: one would overwrite the CSV x-time.png"),
    (["p.csv", "--html", "p-speedup.png"], "the plots p-*.png: one is --html p-speedup.png"),
])
def test_the_plotter_refuses_an_output_on_its_csv_or_on_another(tmp_path, args, message):
    (tmp_path / "sub").mkdir()
    for name in ("p.csv", "x-time.png"):
        with open(FIXTURE_CSV) as source:
            (tmp_path / name).write_text(source.read())
    proc = run_tool(args, cwd=tmp_path, tool=PLOTTER)
    assert_clean_failure(proc, 2, message)
    with open(FIXTURE_CSV) as source:
        assert (tmp_path / args[0]).read_text() == source.read()
    assert sorted(os.listdir(tmp_path)) == ["p.csv", "sub", "x-time.png"]
