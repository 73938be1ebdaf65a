#!/usr/bin/env python3
"""Draws the scaling report's plots from its CSV file, with gnuplot, without running anything.

  tools/scaling_plots.py scaling.csv [--plots PREFIX] [--gnuplot CMD]

writes PREFIX-time.png (time against B), PREFIX-speedup.png (speedup against
threads) and, when the CSV holds the phase-timed columns, PREFIX-breakdown.png
(where the time goes); PREFIX defaults to the CSV's name without .csv, and
a PREFIX that is a directory puts the plots in it under that name. One
panel (one row of panels for the breakdown) per mode and size. Every plot
carries the provenance from the CSV's '# key: value' header lines; error bars
span the minimum to the maximum over the repeats.

Exit status: 0 when every plot was drawn, 1 when gnuplot failed, 2 for a usage
error (the CSV missing or not the report's, gnuplot missing, an output
directory that does not exist).
"""

import argparse
import csv
import math
import os
import shutil
import subprocess
import sys

TOOL = "scaling_plots"
# Columns every report CSV has; the phase-timed ones are optional.
REQUIRED_COLUMNS = ("n", "buckets", "cores", "wall_s", "wall_1t_s", "cpu_s", "speedup")
# The figures drawn with their spread; a CSV of the report's earlier versions
# has the medians alone, and is drawn without error bars.
SPREAD_COLUMNS = ("wall_s", "wall_1t_s", "cpu_s", "speedup")
PHASE_COLUMN = "par_s"
# One colour per part, serial parts cool, the parallel region warm, so that
# the region stands out in the stack; parts not named here take the spares.
PART_COLOURS = {
    "startup": "#c7c7c7", "randomarr": "#9edae5", "first_listing": "#17becf",
    "allocation": "#dbdb8d", "limits": "#bcbd22", "distribution": "#2ca02c",
    "offsets": "#98df8a", "team_start": "#ff7f0e", "bucket_work": "#d62728",
    "region_end": "#ff9896", "second_listing": "#1f77b4", "timing_line": "#aec7e8",
    "release": "#9467bd", "exit": "#7f7f7f",
}
SPARE_COLOURS = ["#8c564b", "#e377c2", "#c49c94", "#f7b6d2", "#393b79"]
# "Total waktu" split into the kinds of processor time, bottom to top.
CPU_SEGMENTS = [("setup_cpu_s", "Total waktu: set-up (allocation, limits, distribution, offsets)",
                 "#8c6d31"),
                ("work_cpu_s", "Total waktu: work (the threads' own bucket work)", "#843c39"),
                ("start_cpu_s", "Total waktu: start-up (threads idle until the team has begun)",
                 "#e7ba52"),
                ("wait_cpu_s", "Total waktu: waiting (threads idle after their block)",
                 "#e7969c")]
# The breakdown's size: two panels per series, one above the other, under a
# title of four lines; the panels span PANEL_LEFT..PANEL_RIGHT of the width
# and the legend stands in the rest, at the right.
BREAKDOWN_WIDTH_PIXELS = 1300
BREAKDOWN_PANEL_PIXELS = 330
BREAKDOWN_TITLE_PIXELS = 90
PANEL_LEFT = 0.07
PANEL_RIGHT = 0.66
# The min..max bars and the median's dot.
ERROR_BAR_STYLE = "pt 7 ps 0.4 lw 1.5 lc rgb 'black'"
# Half the distance between a case's two bars, and their width, in x units.
BAR_OFFSET = 0.2
BAR_WIDTH = 0.36


class UsageError(Exception):
    """A problem with the command line or the CSV file; exit status 2."""


class PlotFailed(Exception):
    """gnuplot could not draw a plot; exit status 1."""


# ---------------------------------------------------------------- reading

def cell_value(text):
    """A CSV cell as an int, a float (an empty cell is NaN) or the text itself."""
    if text == "":
        return math.nan
    for kind in (int, float):
        try:
            return kind(text)
        except ValueError:
            pass
    return text


def read_report(path):
    """Reads the report's CSV: returns (provenance dict, columns, rows of typed values).

    Raises UsageError when the file cannot be read or lacks the report's columns.
    """
    facts = {}
    try:
        with open(path, newline="") as f:
            lines = f.read().splitlines()
    except OSError as error:
        raise UsageError(f"cannot read {path}: {error.strerror}")
    body = []
    for line in lines:
        if line.startswith("#"):
            key, _, value = line[1:].partition(":")
            facts[key.strip()] = value.strip()
        else:
            body.append(line)
    reader = csv.DictReader(body)
    columns = reader.fieldnames or []
    missing = [c for c in REQUIRED_COLUMNS if c not in columns]
    if missing:
        raise UsageError(f"{path} is not a scaling report CSV: it lacks {', '.join(missing)}")
    rows = [{k: cell_value(v) for k, v in row.items()} for row in reader]
    if not rows:
        raise UsageError(f"{path} holds no cases")
    for row in rows:
        # The report's earlier versions measured strong scaling only.
        row.setdefault("mode", "strong")
        row.setdefault("per_bucket", math.nan)
        for name in SPREAD_COLUMNS:
            row.setdefault(name + "_min", row[name])
            row.setdefault(name + "_max", row[name])
    return facts, columns, rows


def series_of(rows):
    """The rows grouped into series: one per strong N and one per weak K, in first-seen order,
    and within them one per MPI rank count P when the report has ranks.

    Returns (title, rows sorted by B) pairs.
    """
    groups = {}
    for row in rows:
        if row["mode"] == "weak":
            key = ("weak", row["per_bucket"])
            title = f"weak scaling: N = K x B, K = {row['per_bucket']}"
        else:
            key = ("strong", row["n"])
            title = f"strong scaling: N = {row['n']}"
        ranks = row.get("ranks")
        if isinstance(ranks, int):
            key += (ranks,)
            title += f"; P = {ranks} MPI ranks x ceil(B/{ranks}) threads each"
        groups.setdefault(key, (title, []))[1].append(row)
    return [(title, sorted(mine, key=lambda r: r["buckets"])) for title, mine in groups.values()]


# ---------------------------------------------------------------- gnuplot text

def quoted(text):
    """A gnuplot single-quoted string holding the text."""
    return "'" + str(text).replace("'", "''") + "'"


def number(value):
    """A data value for gnuplot: nine significant digits, NaN for a missing one."""
    return "NaN" if isinstance(value, float) and math.isnan(value) else f"{value:.9g}"


def provenance_lines(facts):
    """The provenance as three lines of text for a plot's subtitle."""
    def get(key):
        return facts.get(key, "unknown")
    return [f"{get('cpu')}, {get('cores')}, {get('memory')}, {get('kernel')}",
            f"{get('compiler')}, {get('openmp_runtime')}, {get('wait_policy')}",
            f"commit {get('commit')}, {get('date')}, {get('repeats')} repeats"]


def preamble(png_path, width, height, layout, title, facts):
    """The lines that open a multiplot PNG whose title carries the provenance.

    layout is gnuplot's "layout R,C", or "" for panels placed by origin and size.
    """
    # The title is double-quoted so that \n breaks it: double quotes and
    # backslashes in the text are dropped.
    heading = "\\n".join(line.replace('"', "").replace("\\", "")
                          for line in [title] + provenance_lines(facts))
    return [f"set terminal pngcairo size {width},{height} font 'Sans,9'",
            f"set output {quoted(png_path)}",
            "set termoption noenhanced",
            "set datafile missing 'NaN'",
            f'set multiplot {layout} title "{heading}" font ",10"']


def datablock(name, lines):
    """A gnuplot inline data block."""
    return [f"${name} << EOD", *lines, "EOD"]


def bucket_tics(rows):
    """xtics at each B and the x range around them, for a log-scaled B axis."""
    tics = ", ".join(f'"{r["buckets"]}" {r["buckets"]}' for r in rows)
    low, high = rows[0]["buckets"], rows[-1]["buckets"]
    return [f"set xtics ({tics})", f"set xrange [{low / 1.15:.9g}:{high * 1.15:.9g}]"]


def cores_marker(rows):
    """A dotted vertical line at the core count when it lies within the B range."""
    cores = rows[0]["cores"]
    if not rows[0]["buckets"] <= cores <= rows[-1]["buckets"]:
        return []
    return [f"set arrow from {cores}, graph 0 to {cores}, graph 1 nohead dt 3 lc rgb 'gray40'",
            f"set label '{cores} cores' at {cores}, graph 0.95 right offset -0.5, 0 "
            "tc rgb 'gray40'"]


def spread_columns(row, name):
    """The median, minimum and maximum of one quantity as data text."""
    return " ".join(number(row[name + suffix]) for suffix in ("", "_min", "_max"))


def time_script(facts, rows, png_path):
    """The time-against-B plot: wall times with B threads and one, Total waktu, scaled models."""
    groups = series_of(rows)
    lines = preamble(png_path, 900, 520 * len(groups), f"layout {len(groups)},1",
                     "vornikel_tasphrine: time against B", facts)
    lines += ["set logscale xy", "set grid xtics ytics mytics", "set samples 200",
              "set xlabel 'bucket count B (= threads requested)'", "set format y '%g'",
              "set ylabel 'seconds (median, bars: min..max)'", "set key left bottom box opaque"]
    for index, (title, mine) in enumerate(groups):
        block = f"t{index}"
        lines += datablock(block, [f"{r['buckets']} {spread_columns(r, 'wall_s')} "
                                   f"{spread_columns(r, 'wall_1t_s')} {spread_columns(r, 'cpu_s')}"
                                   for r in mine])
        lines += [f"set title {quoted(title)}", "unset arrow", "unset label"]
        lines += bucket_tics(mine) + cores_marker(mine)
        plots = [f"${block} using 1:2:3:4 with yerrorlines pt 7 lw 2 lc rgb '#1f77b4' "
                 "title 'wall time, B threads'",
                 f"${block} using 1:5:6:7 with yerrorlines pt 5 lw 2 lc rgb '#ff7f0e' "
                 "title 'wall time, 1 thread (OMP_THREAD_LIMIT=1)'",
                 f"${block} using 1:8:9:10 with yerrorlines pt 9 lw 2 lc rgb '#2ca02c' "
                 "title 'Total waktu (processor time), B threads'"]
        first = mine[0]
        if first["buckets"] == 1 and first["wall_s"] > 0:
            if title.startswith("weak"):
                models = [(f"{number(first['wall_s'])}",
                           "ideal: flat, the same work per thread, scaled to B=1"),
                          (f"{number(first['wall_1t_s'])} * x",
                           "model B K^2/4 on one thread, scaled to B=1")]
            else:
                models = [(f"{number(first['wall_s'])} / x**2",
                           "model (N/B)^2/4, scaled to wall time at B=1"),
                          (f"{number(first['wall_1t_s'])} / x",
                           "model B (N/B)^2/4, scaled to 1-thread wall time at B=1")]
            plots += [f"{formula} with lines dt 2 lw 1.5 lc rgb '{colour}' title {quoted(words)}"
                      for (formula, words), colour in zip(models, ("#1f77b4", "#ff7f0e"))]
        lines.append("plot " + ", \\\n     ".join(plots))
    return "\n".join(lines + ["unset multiplot", "set output"]) + "\n"


def speedup_script(facts, columns, rows, png_path):
    """Speedup against threads: the whole run's, the parallel region's, the ideal and Amdahl's."""
    groups = series_of(rows)
    phases = PHASE_COLUMN in columns
    lines = preamble(png_path, 900, 520 * len(groups), f"layout {len(groups)},1",
                     "vornikel_tasphrine: speedup against threads (1-thread wall / B-thread wall)",
                     facts)
    lines += ["set logscale xy 2", "set grid xtics ytics", "set format y '%g'",
              "set xlabel 'threads requested B (the same B buckets in both runs)'",
              "set ylabel 'speedup (bars: min..max)'", "set key right bottom box opaque"]
    for index, (title, mine) in enumerate(groups):
        block = f"s{index}"
        data = []
        for r in mine:
            text = f"{r['buckets']} {spread_columns(r, 'speedup')}"
            if phases:
                text += (f" {spread_columns(r, 'par_speedup')}"
                         f" {spread_columns(r, 'amdahl_speedup')}")
            data.append(text)
        lines += datablock(block, data)
        cores = mine[0]["cores"]
        lines += [f"set title {quoted(title)}", "unset arrow", "unset label"]
        lines += bucket_tics(mine) + cores_marker(mine)
        plots = [f"(x < {cores} ? x : {cores}) with lines dt 2 lw 1.5 lc rgb 'gray30' "
                 f"title 'ideal: min(B, {cores} cores)'",
                 f"${block} using 1:2:3:4 with yerrorlines pt 7 lw 2 lc rgb '#1f77b4' "
                 "title 'whole run (process start to exit)'"]
        if phases:
            plots += [f"${block} using 1:5:6:7 with yerrorlines pt 5 lw 2 lc rgb '#d62728' "
                      "title 'parallel region (team start, bucket work, region end)'",
                      f"${block} using 1:8:9:10 with yerrorlines pt 9 dt 4 lw 1.5 "
                      "lc rgb '#2ca02c' title 'Amdahl: 1/(f + (1-f)/min(B, cores)), "
                      "f = serial fraction measured at that B'"]
        lines.append("plot " + ", \\\n     ".join(plots))
    return "\n".join(lines + ["unset multiplot", "set output"]) + "\n"


def part_names_in(columns):
    """The parts a phase-timed CSV holds, in run order: its part_<name>_s columns."""
    return [c[len("part_"):-len("_s")] for c in columns
            if c.startswith("part_") and c.endswith("_s") and not c.endswith(("_cpu_s", "_1t_s"))]


def stacked_boxes(block, x_column, segments, first_column, key):
    """Plot clauses stacking segments whose cumulative heights start at first_column, top first.

    segments is a list of (title, colour), bottom to top; key titles them when set.
    """
    clauses = []
    for offset in range(len(segments) - 1, -1, -1):
        words, colour = segments[offset]
        title = f"title {quoted(words)}" if key else "notitle"
        clauses.append(f"${block} using {x_column}:{first_column + offset} with boxes "
                       f"fs solid 1.0 border lc rgb 'gray20' lc rgb '{colour}' {title}")
    return clauses


def cumulative(values):
    """Running sums of the values, NaN and negative noise treated as zero."""
    sums, total = [], 0.0
    for v in values:
        total += v if v > 0 else 0.0
        sums.append(total)
    return sums


def breakdown_script(facts, columns, rows, png_path):
    """Where the time goes: per B a stacked bar of the parts' wall times and one of Total waktu.

    Each series gets a panel in seconds, with min..max bars on the whole-run
    wall time and on Total waktu, and below it one in per cent of each bar;
    the legend stands to the right of both.
    """
    groups = series_of(rows)
    names = part_names_in(columns)
    spare = iter(SPARE_COLOURS * len(names))
    parts = [(name.replace("_", " "), PART_COLOURS.get(name) or next(spare)) for name in names]
    kinds = [(words, colour) for _, words, colour in CPU_SEGMENTS]
    height = 2 * BREAKDOWN_PANEL_PIXELS * len(groups) + BREAKDOWN_TITLE_PIXELS
    lines = preamble(png_path, BREAKDOWN_WIDTH_PIXELS, height, "",
                     "vornikel_tasphrine: where the time goes. Per B, left bar: wall time of "
                     "each part of a run (B threads); right bar: Total waktu split by kind",
                     facts)
    panel = BREAKDOWN_PANEL_PIXELS / height
    lines += [f"set boxwidth {BAR_WIDTH} absolute", "set style fill solid 1.0",
              "set grid ytics", "set xlabel 'bucket count B (= threads requested)'",
              f"set lmargin at screen {PANEL_LEFT}", f"set rmargin at screen {PANEL_RIGHT}"]
    for index, (title, mine) in enumerate(groups):
        block = f"b{index}"
        data = []
        for i, r in enumerate(mine):
            walls = cumulative([r[f"part_{n}_s"] for n in names])
            cpus = cumulative([r[key] for key, _, _ in CPU_SEGMENTS])
            shares = [100 * w / walls[-1] if walls[-1] > 0 else math.nan for w in walls]
            cpu_shares = [100 * c / cpus[-1] if cpus[-1] > 0 else math.nan for c in cpus]
            data.append(" ".join([str(i), spread_columns(r, "wall_s"), spread_columns(r, "cpu_s")]
                                 + [number(v) for v in walls + cpus + shares + cpu_shares]))
        lines += datablock(block, data)
        tics = ", ".join(f'"{r["buckets"]}" {i}' for i, r in enumerate(mine))
        lines += [f"set xtics ({tics})", f"set xrange [-0.6:{len(mine) - 0.4}]"]
        wall_at, cpu_at = f"($1-{BAR_OFFSET})", f"($1+{BAR_OFFSET})"
        # Columns: i, wall median/min/max, Total waktu median/min/max, then the sums.
        walls_from = 8
        cpus_from = walls_from + len(names)
        shares_from = cpus_from + len(kinds)
        cpu_shares_from = shares_from + len(names)
        top = 1 - (BREAKDOWN_TITLE_PIXELS / height) - 2 * index * panel
        plots = (stacked_boxes(block, wall_at, parts, walls_from, False)
                 + stacked_boxes(block, cpu_at, kinds, cpus_from, False)
                 + [f"${block} using {at}:{m}:{m + 1}:{m + 2} with yerrorbars {ERROR_BAR_STYLE} "
                    "notitle" for at, m in ((wall_at, 2), (cpu_at, 5))])
        lines += [f"set origin 0,{top - panel:.6f}", f"set size 1,{panel:.6f}",
                  f"set title {quoted(title + ': seconds')}", "set ylabel 'seconds'",
                  "set yrange [0:*]", "unset key", "plot " + ", \\\n     ".join(plots)]
        plots = (stacked_boxes(block, wall_at, parts, shares_from, False)
                 + stacked_boxes(block, cpu_at, kinds, cpu_shares_from, False))
        lines += [f"set origin 0,{top - 2 * panel:.6f}",
                  f"set title {quoted(title + ': share of each bar')}",
                  "set ylabel 'per cent'", "set yrange [0:100]",
                  "plot " + ", \\\n     ".join(plots)]
    return "\n".join(lines + legend_panel(parts, kinds, 1 - BREAKDOWN_TITLE_PIXELS / height)
                     + ["unset multiplot", "set output"]) + "\n"


def legend_panel(parts, kinds, top):
    """The breakdown's one legend, right of the panels below top: a plot of nothing but its key.

    gnuplot drops the key entries that do not fit in their own plot's area,
    so the legend gets an area of its own.
    """
    entries = ([f"NaN with boxes fs solid 1.0 border lc rgb 'gray20' lc rgb '{colour}' "
                f"title {quoted(words)}" for words, colour in reversed(parts)]
               + [f"NaN with boxes fs solid 1.0 border lc rgb 'gray20' lc rgb '{colour}' "
                  f"title {quoted(words)}" for words, colour in reversed(kinds)]
               + [f"NaN with yerrorbars {ERROR_BAR_STYLE} "
                  "title 'median, min..max: whole run (left), Total waktu (right)'"])
    return ["unset title", "unset xlabel", "unset ylabel", "unset border", "unset tics",
            "unset grid", "set xrange [0:1]", "set yrange [0:1]",
            f"set lmargin at screen {PANEL_RIGHT + 0.01}", "set rmargin at screen 0.99",
            f"set tmargin at screen {top - 0.04:.6f}", "set bmargin at screen 0.01",
            "set key inside top left vertical Left reverse samplen 2 maxrows 100",
            "plot " + ", \\\n     ".join(entries)]


# ---------------------------------------------------------------- drawing

def run_gnuplot(gnuplot, script, png_path):
    """Runs gnuplot on the script, or raises PlotFailed with what gnuplot said."""
    proc = subprocess.run([gnuplot], input=script.encode(), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)
    if proc.returncode != 0:
        said = proc.stderr.decode(errors="replace").strip()[-500:]
        raise PlotFailed(f"gnuplot failed on {png_path} (exit status {proc.returncode}): {said}")


def plots_prefix(csv_path, prefix):
    """The plots' path prefix: as given, inside it when it names a directory, else the CSV's name.

    The CSV's name without .csv names the plots by default and inside a directory.
    """
    base = csv_path[:-4] if csv_path.endswith(".csv") and len(csv_path) > 4 else csv_path
    if prefix is None:
        return base
    if os.path.isdir(prefix):
        return os.path.join(prefix, os.path.basename(base))
    return prefix


def scripts_for(csv_path, prefix):
    """The plots that the CSV allows as (PNG path, gnuplot script) pairs."""
    facts, columns, rows = read_report(csv_path)
    plots = [(f"{prefix}-time.png", time_script(facts, rows, f"{prefix}-time.png")),
             (f"{prefix}-speedup.png",
              speedup_script(facts, columns, rows, f"{prefix}-speedup.png"))]
    if PHASE_COLUMN in columns:
        plots.append((f"{prefix}-breakdown.png",
                      breakdown_script(facts, columns, rows, f"{prefix}-breakdown.png")))
    return plots


def draw_plots(csv_path, prefix, gnuplot):
    """Draws every plot the CSV allows; returns the PNG paths; raises PlotFailed or UsageError."""
    written = []
    for png_path, script in scripts_for(csv_path, prefix):
        run_gnuplot(gnuplot, script, png_path)
        written.append(png_path)
    return written


def main(argv=None):
    """Reads the options and the CSV, draws the plots; returns the exit status."""
    parser = argparse.ArgumentParser(prog=TOOL, description="Draw the scaling report's plots "
                                     "from its CSV file with gnuplot.")
    parser.add_argument("csv", help="the CSV file scaling_report.py wrote")
    parser.add_argument("--plots", default=None, metavar="PREFIX",
                        help="write PREFIX-time.png, PREFIX-speedup.png, PREFIX-breakdown.png "
                             "(default: the CSV's name without .csv)")
    parser.add_argument("--gnuplot", default="gnuplot",
                        help="gnuplot command that draws the plots (default: %(default)s)")
    args = parser.parse_args(sys.argv[1:] if argv is None else argv)
    prefix = plots_prefix(args.csv, args.plots)
    try:
        gnuplot = shutil.which(args.gnuplot)
        if gnuplot is None:
            raise UsageError(f"gnuplot not found: {args.gnuplot} (install Debian's gnuplot-nox "
                             "or pass --gnuplot)")
        directory = os.path.dirname(os.path.abspath(prefix))
        if not os.path.isdir(directory) or not os.access(directory, os.W_OK | os.X_OK):
            raise UsageError(f"cannot write the plots {prefix}-*.png: {directory} is not a "
                             "writable directory")
        written = draw_plots(args.csv, prefix, gnuplot)
    except UsageError as error:
        print(f"{TOOL}: {error}", file=sys.stderr)
        return 2
    except PlotFailed as error:
        print(f"{TOOL}: {error}", file=sys.stderr)
        return 1
    print(f"{TOOL}: wrote {', '.join(written)}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
