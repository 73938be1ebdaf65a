"""One run's timeline drawn, and said in words: the parts above, a row a thread below.

The team's panel has one row a thread, sorted by start, each coloured by
state: its start delay, its buckets (alternating shades, so that each one
shows), its wait for the caller's return. A team of more threads than rows
fit is drawn in bands of threads sorted by start: each band's bar is its
median thread, and two black ticks on it span the band's earliest to latest
start and finish.
"""

import statistics

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

from . import page, plots, trace  # noqa: E402

# At most this many rows of the team's panel; more threads make bands.
MOST_ROWS = 48
# The team panel's height per row, and the parts panel's, in inches.
ROW_INCHES = 0.16
PARTS_INCHES = 0.9
# A part's name is written on its bar when the bar is this share of the run.
LABELLED_SHARE = 0.06
# The states' colours.
DELAY_COLOUR = "#c7c7c7"
BUCKET_COLOURS = ("#3b6fb6", "#7aa6e0")
WAIT_COLOUR = "#e8903a"
RANGE_COLOUR = "black"


def ms(ns):
    """ns as milliseconds."""
    return ns / 1e6


# ---------------------------------------------------------------- the figures

def start_delays_ns(timeline):
    """Each thread's delay from the region's request to its own start."""
    return [t.start_ns - timeline.request_ns for t in timeline.threads]


def waits_ns(timeline):
    """Each thread's wait from its block's end to the caller's return."""
    return [timeline.left_ns - t.finish_ns for t in timeline.threads]


def summary(timeline):
    """The figures under the timeline, as a dict of numbers (ms and shares).

    start_spread_ms: first start to last; imbalance: the slowest bucket over
    the mean bucket (NaN when the buckets were not marked one by one);
    block_imbalance: the slowest thread's work over the mean thread's; the
    shares are of the team's time in the region, threads x region length.
    """
    delays = start_delays_ns(timeline)
    waits = waits_ns(timeline)
    works = [t.finish_ns - t.start_ns for t in timeline.threads]
    buckets = [length for t in timeline.threads for length in t.bucket_lengths_ns()]
    team_time = len(timeline.threads) * timeline.region_ns()
    mean_bucket = statistics.fmean(buckets) if buckets else 0
    mean_work = statistics.fmean(works)
    return {
        "team": len(timeline.threads),
        "region_ms": ms(timeline.region_ns()),
        "first_start_ms": ms(min(delays)),
        "last_start_ms": ms(max(delays)),
        "start_spread_ms": ms(max(delays) - min(delays)),
        "slowest_bucket_ms": ms(max(buckets)) if buckets else float("nan"),
        "mean_bucket_ms": ms(mean_bucket) if buckets else float("nan"),
        "imbalance": max(buckets) / mean_bucket if mean_bucket > 0 else float("nan"),
        "block_imbalance": max(works) / mean_work if mean_work > 0 else float("nan"),
        "delay_share": sum(delays) / team_time if team_time > 0 else float("nan"),
        "wait_share": sum(waits) / team_time if team_time > 0 else float("nan"),
    }


def _share(value):
    """A share as a percentage, or 'unknown'."""
    return "unknown" if value != value else f"{100 * value:.1f}%"


def words(timeline):
    """The summary as sentences, for the page and the command line."""
    s = summary(timeline)
    lines = [
        f"B = {timeline.b}, N = {timeline.n}: {s['team']} threads, the region "
        f"{s['region_ms']:.2f} ms from its request to the caller's return.",
        f"Start delays spread over {s['start_spread_ms']:.2f} ms: the first thread began "
        f"{s['first_start_ms']:.2f} ms after the request, the last {s['last_start_ms']:.2f} ms "
        "after it.",
    ]
    if s["imbalance"] == s["imbalance"]:
        lines.append(f"Imbalance of work: the slowest bucket took {s['slowest_bucket_ms']:.3f} ms, "
                     f"{s['imbalance']:.2f} times the mean bucket's {s['mean_bucket_ms']:.3f} ms; "
                     f"the slowest thread's block {s['block_imbalance']:.2f} times the mean "
                     "block's.")
    else:
        lines.append(f"Imbalance of work: the slowest thread's block took "
                     f"{s['block_imbalance']:.2f} times the mean block's (the buckets were not "
                     "marked one by one).")
    lines.append(f"Of the team's time in the region ({s['team']} threads x {s['region_ms']:.2f} ms) "
                 f"{_share(s['delay_share'])} went to start delays and {_share(s['wait_share'])} "
                 f"to waiting for the last thread and the caller's return: "
                 f"{_share(s['delay_share'] + s['wait_share'])} not sorting.")
    return lines


# ---------------------------------------------------------------- the drawing

def rows_of(timeline):
    """The team panel's rows, sorted by start: (label, delay, work, wait, ranges, spans).

    Times are ns from the region's request. ranges is None for a thread, or
    ((earliest, latest start), (earliest, latest finish)) for a band; spans
    are a thread's buckets as (begin, end), or the band's median work alone.
    """
    request = timeline.request_ns
    left = timeline.left_ns - request
    order = sorted(timeline.threads, key=lambda t: (t.start_ns, t.thread))
    if len(order) <= MOST_ROWS:
        rows = []
        for t in order:
            spans = [(begin - request, end - request) for _, begin, end in t.bucket_spans()]
            rows.append((f"thread {t.thread}: {t.buckets_named()}", t.start_ns - request,
                         t.finish_ns - request, left, None, spans))
        return rows
    rows = []
    for band in np.array_split(np.arange(len(order)), MOST_ROWS):
        members = [order[i] for i in band]
        starts = [t.start_ns - request for t in members]
        finishes = [t.finish_ns - request for t in members]
        start, finish = statistics.median(starts), statistics.median(finishes)
        label = f"{band[0] + 1}-{band[-1] + 1}"
        rows.append((label, start, max(finish, start), left,
                     ((min(starts), max(starts)), (min(finishes), max(finishes))),
                     [(start, max(finish, start))]))
    return rows


def _draw_parts(ax, timeline):
    """The main thread's parts as one bar, in ms from the process's start, the region shaded."""
    origin = timeline.start_ns
    run = max(timeline.end_ns - origin, 1)
    colours = plt.get_cmap("tab20").colors
    for k, (name, begin, end) in enumerate(timeline.parts):
        ax.barh(0, ms(end - begin), left=ms(begin - origin), height=0.8,
                color=colours[k % len(colours)], edgecolor="white", linewidth=0.3,
                label=plots.plain(name))
        if (end - begin) / run >= LABELLED_SHARE:
            ax.text(ms((begin + end) / 2 - origin), 0, plots.plain(name), ha="center",
                    va="center", fontsize=7)
    ax.axvspan(ms(timeline.request_ns - origin), ms(timeline.left_ns - origin), color="k",
               alpha=0.08, zorder=0)
    ax.set(yticks=[], xlim=(0, ms(run)), xlabel="ms from the process's start")
    ax.set_title("main thread: the run's parts (shaded: the parallel region)", fontsize=8)
    ax.legend(fontsize=6, ncol=5, loc="upper center", bbox_to_anchor=(0.5, -0.55), frameon=False)


def _draw_team(ax, timeline):
    """The team's rows, in ms from the region's request."""
    rows = rows_of(timeline)
    banded = rows and rows[0][4] is not None
    for y, (label, start, finish, left, ranges, spans) in enumerate(rows):
        ax.barh(y, ms(start), left=0, height=0.8, color=DELAY_COLOUR, linewidth=0)
        for k, (begin, end) in enumerate(spans):
            ax.barh(y, ms(end - begin), left=ms(begin), height=0.8,
                    color=BUCKET_COLOURS[k % 2], linewidth=0)
        ax.barh(y, ms(left - finish), left=ms(finish), height=0.8, color=WAIT_COLOUR, linewidth=0)
        if ranges is not None:
            for low, high in ranges:
                ax.plot([ms(low), ms(high)], [y, y], color=RANGE_COLOUR, linewidth=1.2)
    step = max(1, len(rows) // 16)
    ax.set_yticks(range(0, len(rows), step))
    ax.set_yticklabels([plots.plain(rows[i][0]) for i in range(0, len(rows), step)], fontsize=6)
    ax.set_ylim(len(rows) - 0.5, -0.5)
    ax.set_xlim(0, ms(timeline.region_ns()))
    ax.set_xlabel("ms from the region's request")
    who = (f"{len(timeline.threads)} threads in bands, sorted by start (ranks);\n"
           "black: a band's earliest to latest start and finish" if banded
           else "one row a thread, sorted by start")
    ax.set_title(f"the team: {who}", fontsize=8, loc="left")
    handles = [matplotlib.patches.Patch(color=DELAY_COLOUR, label="start delay"),
               matplotlib.patches.Patch(color=BUCKET_COLOURS[0], label="buckets"),
               matplotlib.patches.Patch(color=WAIT_COLOUR, label="wait")]
    ax.legend(handles=handles, fontsize=7, ncol=3, loc="lower right", bbox_to_anchor=(1, 1),
              frameon=False, borderaxespad=0.2)


def figure(timeline):
    """The timeline of one run as a matplotlib figure: the parts above, the team below."""
    rows = min(len(timeline.threads), MOST_ROWS)
    team_inches = max(1.6, ROW_INCHES * rows + 0.8)
    with plt.rc_context(plots.STYLE):
        fig, (parts_ax, team_ax) = plt.subplots(
            2, 1, figsize=(plots.PANEL_SIZE[0] * 1.4, PARTS_INCHES + 0.9 + team_inches + 0.9),
            gridspec_kw={"height_ratios": [PARTS_INCHES, team_inches]})
        _draw_parts(parts_ax, timeline)
        _draw_team(team_ax, timeline)
        team_ax.grid(axis="y", visible=False)
        title = f"timeline of one run, B = {timeline.b}, N = {timeline.n}"
        return plots.finish(fig, title)


# ---------------------------------------------------------------- in the report

def chosen_case(cases, buckets=None):
    """The case the report draws: B = buckets (default: the largest B swept), strong mode first.

    Of the sizes with that B it takes the first; None when no case has it.
    """
    b = buckets if buckets is not None else max(c.buckets for c in cases)
    with_b = [c for c in cases if c.buckets == b and c.ranks is None]
    with_b.sort(key=lambda c: c.mode != "strong")
    return with_b[0] if with_b else None


def median_timeline(case):
    """The Timeline of the case's B-thread run with the median wall time, or None without marks.

    Of the runs that passed their checks and carry the threads' marks; of an
    even count, the faster of the middle two.
    """
    marked = []
    for r in case.parallel:
        if r.problem or r.phases is None or r.phases.record is None:
            continue
        try:
            marked.append((r.wall, trace.timeline_of(r.phases.record)))
        except trace.NoMarks:
            continue
    if not marked:
        return None
    marked.sort(key=lambda pair: pair[0])
    return marked[(len(marked) - 1) // 2][1]


def report_timeline(cases, buckets=None):
    """(Timeline, case) of the report's chosen case, or None when no run of it has marks."""
    case = chosen_case(cases, buckets)
    drawn = median_timeline(case) if case is not None else None
    return (drawn, case) if drawn is not None else None


CAPTION = ("The run of this case with the median wall time: above, the main thread's parts from "
           "the process's start; below, the team in the parallel region, each thread's start "
           "delay (grey), buckets (blue, alternating shades) and wait until the caller's return "
           "(orange).")


def report_section(args, staged, drawn, case, notes):
    """Stages the timeline's PNG and the trace the options ask for; returns the page's section.

    The section is (title, html): the figure as inline SVG with its caption,
    then the figures in words. args holds the report's plots prefix,
    no_plots, html and trace; staged is its outputs.Staged. A figure that
    cannot be an SVG is named in notes and left off the page, as the other
    plots are (plots.stage_figures).
    """
    svg = plots.stage_figures(staged, {"timeline": figure(drawn)}, args.plots, notes,
                              pngs=not args.no_plots,
                              svgs=args.html is not None).get("timeline", "")
    if args.trace is not None:
        document = trace.trace_document(drawn, case.label())
        staged.write("the trace file", args.trace, lambda path: trace.write_json(document, path))
    staged.commit()
    paragraphs = "\n".join(f"<p>{page.escape(line)}</p>" for line in words(drawn))
    body = (f'<figure id="plot-timeline">{svg}<figcaption>{page.escape(CAPTION)}</figcaption>'
            f'</figure>\n<div class="timeline-figures">\n{paragraphs}\n</div>')
    return f"Timeline of one run: {case.label()}", body
