"""Tests of tools/scaling_plots.py on saved, hostile and broken CSV files.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from scaling_fakes import FIXTURE_CSV, PLOTTER, assert_clean_failure, run_tool  # noqa: E402

import pytest  # noqa: E402

# ---------------------------------------------------------------- plotting saved reports

HOSTILE_CSV = """# cpu: `touch pwned-cpu` $\\frac{1}{$ \\$x$ $\\undefined$
# compiler: $(touch pwned-compiler) system("touch pwned-system") </title><script>x()</script>
# date: "; system("touch pwned-date"); "
mode,n,buckets,cores,wall_s,wall_1t_s,cpu_s,speedup
"strong
`touch pwned-mode`",10,1,2,0.5,0.5,0.4,1
"strong
`touch pwned-mode`",10,2,2,0.3,0.5,0.4,1.6
"""


def test_plotting_a_hostile_csv_runs_nothing(tmp_path):
    (tmp_path / "evil.csv").write_text(HOSTILE_CSV)
    proc = run_tool(["evil.csv", "--html", "evil.html"], cwd=tmp_path, tool=PLOTTER)
    assert proc.returncode == 0, proc.stderr
    assert not list(tmp_path.glob("pwned*"))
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
