"""The report's plots, drawn with matplotlib from the rows alone.

Text from a file or the run passes through plain() on its way into a label,
so a '$' in it is a dollar sign, not mathtext; matplotlib runs nothing.
"""

import io
import math

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

from . import columns as schema, stats, table, text  # noqa: E402

STYLE = {
    "svg.fonttype": "none",      # text stays text in the page
    "svg.hashsalt": "vornikel",  # the same plot gives the same SVG
    "font.size": 9,
    "axes.grid": True,
    "grid.alpha": 0.3,
}
# The page's SVG carries no creator, date or licence links.
SVG_METADATA = {"Creator": None, "Date": None, "Format": None, "Type": None}
# Inches of one panel; a figure has one row of panels per series.
PANEL_SIZE = (6.4, 3.6)
# Rows of panels on one page of a figure: past this a figure goes on in
# PREFIX-name-2.png and so on, each page a size any viewer opens.
PANELS_PER_PAGE = 8
# Pages of one figure at most: a sweep of hundreds of sizes would take
# minutes to draw and no one reads its hundredth page; what is left out is
# said, and every case is in the tables and the CSV.
MAX_PAGES = 4
# Rows of the comparison plot on one page, one per (case, metric).
COMPARISON_ROWS_PER_PAGE = 64
PNG_DPI = 100
# "Total waktu" split by kind, bottom to top.
CPU_KINDS = [("setup_cpu_s", "set-up"), ("work_cpu_s", "bucket work"),
             ("start_cpu_s", "idle: team start"), ("wait_cpu_s", "idle: waiting")]


def plain(value):
    """Outside text for a label: control bytes as \\xNN and every '$' escaped.

    So mathtext never reads it, and no control byte reaches a font (whose
    "Glyph missing" warning would echo it to the terminal).
    """
    return text.escaped(str(value), keep_newlines=True).replace("$", r"\$")


def series_of(rows):
    """The rows grouped into panels: (title, rows sorted by B) per mode, size and rank count."""
    groups = {}
    for r in rows:
        weak = r["mode"] == "weak"
        size = f"K = {r['per_bucket']}, N = K x B" if weak else f"N = {r['n']}"
        title = f"{'weak' if weak else 'strong'} scaling: {size}"
        ranks = r.get("ranks")
        if ranks not in (None, "") and not (isinstance(ranks, float) and math.isnan(ranks)):
            title += f", P = {ranks} MPI ranks x ceil(B/{ranks}) threads"
        groups.setdefault(title, []).append(r)
    return [(t, sorted(g, key=lambda r: r["buckets"])) for t, g in groups.items()]


def column(rows, name):
    """The named figure of each row as a float array (NaN where missing or infinite)."""
    values = np.array([r.get(name, math.nan) if r.get(name, "") != "" else math.nan
                       for r in rows], dtype=float)
    return np.where(np.isfinite(values), values, math.nan)


def error_bars(rows, name):
    """The distances from each median down to its minimum and up to its maximum (0 when unknown)."""
    mid = column(rows, name)
    low = np.nan_to_num(mid - column(rows, schema.low(name)))
    high = np.nan_to_num(column(rows, schema.high(name)) - mid)
    return np.vstack([np.maximum(low, 0), np.maximum(high, 0)])


def log_y(ax, *series):
    """A logarithmic y axis when some value is positive; linear otherwise, where log has nothing."""
    values = np.concatenate([np.asarray(v, dtype=float) for v in series])
    if np.any(values > 0):
        ax.set_yscale("log")


def panels(count, columns=1):
    """A figure of count rows of panels and its axes as a list of rows."""
    fig, axes = plt.subplots(count, columns, squeeze=False,
                             figsize=(PANEL_SIZE[0] * columns, PANEL_SIZE[1] * count + 0.8))
    return fig, [list(row) for row in axes]


def finish(fig, title):
    """Titles the figure with its name and lays it out.

    The provenance is not drawn: the page and the CSV give it once.
    """
    fig.suptitle(plain(title), fontsize=9)
    fig.tight_layout()
    return fig


def bucket_axis(ax, rows):
    """A log axis of B with a tick at each swept B, labelled as a plain number."""
    b = sorted({int(v) for v in column(rows, "buckets")})
    ax.set_xscale("log")
    ax.xaxis.set_major_locator(matplotlib.ticker.FixedLocator(b))
    ax.xaxis.set_major_formatter(matplotlib.ticker.FixedFormatter([str(v) for v in b]))
    ax.xaxis.set_minor_locator(matplotlib.ticker.NullLocator())


def mark_cores(ax, rows):
    """A dotted vertical line at the machine's cores, when they lie inside the swept B."""
    cores = rows[0].get("cores")
    buckets = column(rows, "buckets")
    if isinstance(cores, (int, float)) and buckets.min() <= cores <= buckets.max():
        ax.axvline(cores, linestyle=":", color="grey", label=f"{cores:g} cores")


def time_figure(groups):
    """Wall time with B threads and with one, and Total waktu, against B (log-log), per panel."""
    fig, axes = panels(len(groups))
    for (title, group), (ax,) in zip(groups, axes):
        b = column(group, "buckets")
        for name, label in (("wall_s", "wall time, B threads"), ("wall_1t_s", "wall time, 1 thread"),
                            ("cpu_s", "Total waktu, B threads")):
            ax.errorbar(b, column(group, name), yerr=error_bars(group, name), marker="o",
                        capsize=3, label=label)
        mark_cores(ax, group)
        bucket_axis(ax, group)
        log_y(ax, *(column(group, n) for n in ("wall_s", "wall_1t_s", "cpu_s")))
        ax.set(xlabel="B (buckets, threads requested)",
               ylabel="seconds (median, min..max)", title=plain(title))
        ax.legend(fontsize=7)
    return fig


def whole_and_region(ax, group, whole, region):
    """Draws the whole run's figure and, with phases, the parallel region's, with their ranges."""
    b = column(group, "buckets")
    ax.errorbar(b, column(group, whole), yerr=error_bars(group, whole), marker="o", capsize=3,
                label="whole run")
    if region in group[0]:
        ax.errorbar(b, column(group, region), yerr=error_bars(group, region), marker="s",
                    capsize=3, label="parallel region")
    bucket_axis(ax, group)


def speedup_figure(groups):
    """Speedup against B (log-log): the whole run, the parallel region, ideal and Amdahl's."""
    fig, axes = panels(len(groups))
    for (title, group), (ax,) in zip(groups, axes):
        whole_and_region(ax, group, "speedup", "par_speedup")
        b = column(group, "buckets")
        ideal = np.minimum(b, column(group, "cores"))
        if "amdahl_speedup" in group[0]:
            ax.plot(b, column(group, "amdahl_speedup"), "x--", label="Amdahl's prediction")
        ax.plot(b, ideal, "k:", label="ideal: min(B, cores)")
        log_y(ax, column(group, "speedup"), ideal)
        ax.set(xlabel="B (buckets, threads requested)",
               ylabel="speedup over one thread, same B", title=plain(title))
        ax.legend(fontsize=7)
    return fig


def efficiency_figure(groups):
    """Efficiency, speedup over min(B, cores), against B: the whole run and the region."""
    fig, axes = panels(len(groups))
    for (title, group), (ax,) in zip(groups, axes):
        whole_and_region(ax, group, "efficiency", "par_efficiency")
        ax.axhline(1, color="k", linestyle=":", label="ideal")
        mark_cores(ax, group)
        ax.set(ylim=(0, None), xlabel="B (buckets, threads requested)",
               ylabel="efficiency: speedup / min(B, cores)", title=plain(title))
        ax.legend(fontsize=7)
    return fig


def stacked(ax, x, layers, width):
    """Draws stacked bars of layers [(label, heights)] at x, each layer its own colour."""
    bottom = np.zeros(len(x))
    colours = matplotlib.colormaps["tab20"].colors
    for index, (label, heights) in enumerate(layers):
        heights = np.nan_to_num(heights)
        ax.bar(x, heights, width, bottom=bottom, label=plain(label),
               color=colours[index % len(colours)])
        bottom += heights


def stack_legend(ax):
    """A legend beside the panel, top to bottom as the stack is drawn."""
    handles, labels = ax.get_legend_handles_labels()
    ax.legend(handles[::-1], labels[::-1], fontsize=6, loc="upper left", bbox_to_anchor=(1.01, 1))


def breakdown_figure(columns, groups):
    """Where the time goes, per B: the parts' share of the wall time, and Total waktu by kind."""
    names = schema.parts_in(columns)
    fig, axes = panels(len(groups), 2)
    fig.set_figwidth(PANEL_SIZE[0] * 2.5)
    for (title, group), (left, right) in zip(groups, axes):
        x = np.arange(len(group))
        labels = [str(int(b)) for b in column(group, "buckets")]
        walls = {n: column(group, schema.part(n)) for n in names}
        whole = np.nansum(np.vstack(list(walls.values())), axis=0)
        stacked(left, x, [(n, 100 * walls[n] / whole) for n in names], 0.7)
        left.set(xticks=x, xticklabels=labels, ylim=(0, 100), xlabel="B",
                 ylabel="% of the wall time (medians)", title=plain(f"{title}: the run's parts"))
        stack_legend(left)
        kinds = {k: column(group, k) for k, _ in CPU_KINDS}
        total = np.nansum(np.vstack(list(kinds.values())), axis=0)
        stacked(right, x, [(label, 100 * kinds[k] / total) for k, label in CPU_KINDS], 0.7)
        for xi, seconds in zip(x, column(group, "cpu_s")):
            right.annotate(f"{seconds:.3g} s", (xi, 100), ha="center", va="bottom", fontsize=6)
        right.set(xticks=x, xticklabels=labels, ylim=(0, 110), xlabel="B",
                  ylabel="% of Total waktu (medians)", title=plain(f"{title}: Total waktu by kind"))
        stack_legend(right)
    return fig


def model_figure(models, points, cores):
    """Total waktu of every run against B with the fitted cost model over it, and the residuals, per N.

    points maps N to (B values, seconds) of the runs. The left panel has a
    tick at every swept B, the model's least B when it has one inside or
    near the sweep, and the cores; the right one each run's relative
    residual, (run - model) / model, which shows where the model misses.
    """
    fig, axes = panels(len(models), 2)
    for model, (ax, rest) in zip(models, axes):
        b, y = (np.asarray(v, dtype=float) for v in points[model["n"]])
        swept = sorted({int(v) for v in b})
        ax.plot(b, y, "o", alpha=0.6, label="Total waktu, each run")
        grid = np.geomspace(min(swept), max(swept), 200)
        a_n = model["a"] * model["n"] ** 2
        fitted = stats.cost_model(grid, a_n, model["c"], model["d"])
        ax.plot(grid, fitted, "-", label=f"a N²/B + c B + d: a = {model['a']:.3g} s, "
                                         f"c = {model['c']:.3g} s")
        best = model["best_b"]
        if math.isfinite(best) and min(swept) / 2 <= best <= 2 * max(swept):
            ax.axvline(best, linestyle="--", color="grey", label=f"model's least B = {best:.0f}")
        ax.axvline(cores, linestyle=":", color="tab:red", label=f"cores = {cores}")
        ax.set(xscale="log", yscale="log", xlabel="B", ylabel="Total waktu, s",
               title=f"cost model, N = {model['n']}")
        ax.legend(fontsize=7)
        at_runs = stats.cost_model(b, a_n, model["c"], model["d"])
        residual = (y - at_runs) / at_runs
        rest.plot(b, 100 * residual, "o", alpha=0.6)
        rest.axhline(0, color="k", linewidth=0.8)
        rest.set(xscale="log", xlabel="B", ylabel="(run - model) / model, %",
                 title=f"residuals, N = {model['n']}")
        for axis in (ax, rest):
            axis.set_xticks(swept)
            axis.set_xticklabels([str(v) for v in swept])
            axis.minorticks_off()
    return fig


def comparison_figure(rows, first="A", second="B"):
    """Each compared metric's ratio of medians, B over A, with its 95 % interval, per case."""
    fig, ax = plt.subplots(figsize=(PANEL_SIZE[0] * 1.4, 0.6 + 0.22 * len(rows) + 0.8))
    y = np.arange(len(rows))[::-1]
    ratio = column(rows, "ratio")
    yerr = np.vstack([np.maximum(ratio - column(rows, "low"), 0),
                      np.maximum(column(rows, "high") - ratio, 0)])
    colours = {"faster": "tab:green", "slower": "tab:red"}
    ax.errorbar(ratio, y, xerr=np.nan_to_num(yerr), fmt="none", ecolor="grey", capsize=2)
    ax.scatter(ratio, y, c=[colours.get(r["verdict"], "tab:blue") for r in rows], zorder=3)
    ax.axvline(1, color="k", linewidth=0.8)
    ax.set(yticks=y, yticklabels=[plain(f"{table.comparison_label(r)} {r['metric']}")
                                  for r in rows],
           xscale="log", xlabel=f"median of {second} / median of {first} (95 % bootstrap interval)")
    ax.tick_params(axis="y", labelsize=6)
    return fig


def paged(figures, notes, name, title, items, draw, per_page):
    """Draws items on pages of per_page into figures (name, name-2, ...), at most MAX_PAGES.

    What is left out, and a page that cannot be drawn, become a line in notes,
    which names the figure; the other pages are drawn all the same.
    """
    pages = [items[i:i + per_page] for i in range(0, len(items), per_page)]
    for number, page in enumerate(pages[:MAX_PAGES], 1):
        key = name if number == 1 else f"{name}-{number}"
        heading = title if len(pages) == 1 else f"{title} (page {number} of " \
            f"{min(len(pages), MAX_PAGES)})"
        open_before = set(plt.get_fignums())
        try:
            figures[key] = finish(draw(page), heading)
        except Exception as error:  # matplotlib's limits: one figure lost, not the report
            for number in set(plt.get_fignums()) - open_before:
                plt.close(number)
            notes.append(f"the {key} plot could not be drawn: {text.escaped(str(error))}")
    if len(pages) > MAX_PAGES:
        drawn = MAX_PAGES * per_page
        notes.append(f"the {name} plot shows the first {drawn} of its {len(items)} panels, on "
                     f"{MAX_PAGES} pages; the rest are in the tables and the CSV")


def report_figures(columns, rows, models=(), points=None):
    """The sweep's figures by name, and notes on what they leave out or could not draw.

    time, speedup, efficiency, and breakdown and model when known; a figure
    of more than PANELS_PER_PAGE panels goes on over pages (time-2, ...).
    """
    figures, notes = {}, []
    groups = series_of(rows)
    drawn = [("time", "time against B", time_figure),
             ("speedup", "speedup against B", speedup_figure),
             ("efficiency", "efficiency against B", efficiency_figure)]
    if schema.parts_in(columns) and "work_cpu_s" in columns:
        drawn.append(("breakdown", "where the time goes",
                      lambda page: breakdown_figure(columns, page)))
    with plt.rc_context(STYLE):
        for name, title, draw in drawn:
            paged(figures, notes, name, title, groups, draw, PANELS_PER_PAGE)
        if models:
            paged(figures, notes, "model", "cost model", list(models),
                  lambda page: model_figure(page, points, int(rows[0]["cores"])),
                  PANELS_PER_PAGE)
    return figures, notes


def comparison_figures(rows, name="comparison", sides=("A", "B")):
    """A comparison's figures by name (name, name-2, ...) and notes, as above."""
    figures, notes = {}, []
    first, second = sides
    with plt.rc_context(STYLE):
        paged(figures, notes, name,
              f"{second} against {first} (green: faster, red: slower, blue: no change)", rows,
              lambda page: comparison_figure(page, first, second), COMPARISON_ROWS_PER_PAGE)
    return figures, notes


def save_png(fig, path):
    """Writes the figure to path as PNG (the format named, whatever the path's suffix)."""
    with plt.rc_context(STYLE):
        fig.savefig(path, format="png", dpi=PNG_DPI, bbox_inches="tight")


def svg_text(fig):
    """The figure as an SVG element, without the XML prologue, for inlining in a page."""
    out = io.StringIO()
    with plt.rc_context(STYLE):
        fig.savefig(out, format="svg", bbox_inches="tight", metadata=SVG_METADATA)
    svg = out.getvalue()
    return svg[svg.index("<svg"):]


def stage_figures(staged, figures, prefix, notes, pngs=True, svgs=False):
    """Stages each figure's PNG as PREFIX-<name>.png (with pngs), frees them; returns their SVGs.

    staged is the tool's outputs.Staged; with svgs, each figure's SVG text
    for the page, by name. A figure that cannot be an SVG is named in notes
    and left off the page.
    """
    found = {}
    for name, fig in figures.items():
        if pngs:
            staged.write(f"the {name} plot", f"{prefix}-{name}.png",
                         lambda path: save_png(fig, path))
        if svgs:
            try:
                found[name] = svg_text(fig)
            except Exception as error:  # matplotlib's limits: the page goes without it
                notes.append(f"the {name} plot is not on the page: {text.escaped(str(error))}")
    close(figures)
    return found


def close(figures):
    """Frees the figures."""
    for fig in figures.values():
        plt.close(fig)
