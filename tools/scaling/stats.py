"""The figures of a sweep: medians with their spread, ratios, two builds compared, the cost model."""

import math
import warnings

import numpy as np

from . import columns as schema
from .run import EXIT_PART, REGION_SPAN, SETUP_SPAN

# A case whose slowest run took more than this many times its fastest gets a
# warning: on a quiet machine repeats of one case differ by a few per cent.
NOISE_RATIO = 1.5
# Resamples of the bootstrap interval: with 10,000 the 2.5 % and 97.5 %
# quantiles move by well under 1 % of the interval's width from seed to seed.
BOOTSTRAP_RESAMPLES = 10_000
# Fixed, so that the same runs always give the same interval.
BOOTSTRAP_SEED = 20261225
CONFIDENCE = 0.95
# A difference is a change only when p is below this and the whole interval
# lies beyond the noise threshold.
SIGNIFICANCE = 0.05
# Ratios within 1 +- this are within noise, as criterion's default.
NOISE_THRESHOLD = 0.01
# The cost model has three coefficients; a fit needs more points than that.
FIT_MIN_BUCKET_COUNTS = 4
# A least B more than this factor beyond the swept ones is the fit's
# extrapolation: the curve is flat near its bottom, and the sweep saw none of it.
NEAR_SWEEP = 2
# Resamples for the least B's interval: each refits the model (a small least
# squares), so 2,000 take a fraction of a second and fix the 2.5 % and
# 97.5 % quantiles to a few per cent.
BEST_B_RESAMPLES = 2_000
# A term of the model smaller than this share of the largest time at its own
# end of the sweep is rounding, not a term: a flat sweep has neither.
TERM_FLOOR = 1e-6


# ---------------------------------------------------------------- spreads

def spread(values):
    """(median, min, max) of the values that are numbers; NaNs when there are none."""
    found = np.asarray(values, dtype=float)
    if found.size == 0 or np.isnan(found).all():
        return math.nan, math.nan, math.nan
    return float(np.nanmedian(found)), float(np.nanmin(found)), float(np.nanmax(found))


def put_spread(row, name, values):
    """Sets row[name], row[name_min] and row[name_max] from the values' spread."""
    row[name], row[schema.low(name)], row[schema.high(name)] = spread(values)


def ratio(numerator, denominator):
    """numerator / denominator, NaN when the denominator is not positive or either is NaN."""
    return numerator / denominator if denominator > 0 else math.nan


def put_ratio(row, name, numerator, denominator, divisor=1):
    """Sets row[name] to the ratio of two medians in row over divisor, with the extreme ratios.

    name_min is the smallest numerator over the largest denominator, name_max
    the other way round, so the range always holds the ratio of the medians.
    """
    row[name] = ratio(row[numerator], row[denominator]) / divisor
    row[schema.low(name)] = ratio(row[schema.low(numerator)],
                                  row[schema.high(denominator)]) / divisor
    row[schema.high(name)] = ratio(row[schema.high(numerator)],
                                   row[schema.low(denominator)]) / divisor


def amdahl(serial_fraction, threads):
    """Amdahl's speedup on the given threads of a run with the given serial fraction."""
    return 1 / (serial_fraction + (1 - serial_fraction) / threads)


def region_wall(phases):
    """The wall time of one run's parallel region, from its request to the caller's return."""
    return phases.wall_of(phases.span(*REGION_SPAN))


def idle_split(phases):
    """The team's processor time in the region outside its bucket work, as (start-up, waiting).

    Some threads work while others are still being started, so no interval
    separates the two: the idle time is shared out in proportion to the
    threads' summed start delays and summed waits. An estimate, exact when
    both burn processor time at the same rate; with neither, all is waiting.
    """
    idle = phases.cpu_of(phases.span(*REGION_SPAN)) - phases.thread_sum("work_cpu_s")
    start, wait = phases.thread_sum("start_wall_s"), phases.thread_sum("wait_wall_s")
    if not start + wait > 0:
        return 0.0 * idle, idle
    return idle * start / (start + wait), idle * wait / (start + wait)


def put_phases(row, case, part_names, cores):
    """Adds the phase-timed columns of one case to its row (NaN where no run reported them)."""
    par = [r for r in case.parallel if r.phases]
    one = [r for r in case.single if r.phases]
    threads = min(case.buckets, cores)
    row["team"] = max((r.phases.team for r in par), default=0)
    put_spread(row, "par_s", [region_wall(r.phases) for r in par])
    put_spread(row, "par_1t_s", [region_wall(r.phases) for r in one])
    put_ratio(row, "par_speedup", "par_1t_s", "par_s")
    put_ratio(row, "par_efficiency", "par_1t_s", "par_s", threads)
    put_spread(row, "serial_s", [r.wall - region_wall(r.phases) for r in par])
    put_spread(row, "serial_1t_s", [r.wall - region_wall(r.phases) for r in one])
    put_spread(row, "serial_fraction", [ratio(r.wall - region_wall(r.phases), r.wall) for r in one])
    row["amdahl_speedup"] = amdahl(row["serial_fraction"], threads)
    row[schema.low("amdahl_speedup")] = amdahl(row[schema.high("serial_fraction")], threads)
    row[schema.high("amdahl_speedup")] = amdahl(row[schema.low("serial_fraction")], threads)
    split = [idle_split(r.phases) for r in par]
    put_spread(row, "setup_cpu_s", [r.phases.cpu_of(r.phases.span(*SETUP_SPAN)) for r in par])
    put_spread(row, "work_cpu_s", [r.phases.thread_sum("work_cpu_s") for r in par])
    put_spread(row, "idle_cpu_s", [start + wait for start, wait in split])
    put_spread(row, "start_cpu_s", [start for start, _ in split])
    put_spread(row, "wait_cpu_s", [wait for _, wait in split])
    put_spread(row, "start_wall_s", [r.phases.thread_sum("start_wall_s") for r in par])
    put_spread(row, "wait_wall_s", [r.phases.thread_sum("wait_wall_s") for r in par])
    for name in part_names:
        put_spread(row, schema.part(name), [r.phases.wall.get(name, math.nan) for r in par])
        if name != EXIT_PART:
            put_spread(row, schema.part(name, "cpu"),
                       [r.phases.cpu.get(name, math.nan) for r in par])
        put_spread(row, schema.part(name, "single"),
                   [r.phases.wall.get(name, math.nan) for r in one])


def case_columns(case):
    """The columns that name a case: mode, N, K (empty in strong mode), B, and P and T with ranks."""
    row = {"mode": case.mode, "n": case.n,
           "per_bucket": case.per_bucket if case.per_bucket is not None else "",
           "buckets": case.buckets}
    if case.ranks is not None:
        row.update({"ranks": case.ranks, "threads": case.threads()})
    return row


def summarize(cases, cores, wait_policy, repeats, part_names):
    """One row per case, a dict of the CSV's columns in order (tools/README.md names them).

    speedup = wall_1t_s / wall_s, efficiency = speedup / min(B, cores); with
    the parts that the phase-timed runs reported, the same for the parallel
    region, the serial fraction and Amdahl's prediction.
    """
    rows = []
    for case in cases:
        row = case_columns(case)
        row.update({"cores": cores, "wait_policy": wait_policy, "repeats": repeats})
        put_spread(row, "wall_s", [r.wall for r in case.parallel])
        put_spread(row, "cpu_s", [r.cpu for r in case.parallel])
        put_spread(row, "wall_1t_s", [r.wall for r in case.single])
        put_spread(row, "cpu_1t_s", [r.cpu for r in case.single])
        put_ratio(row, "speedup", "wall_1t_s", "wall_s")
        put_ratio(row, "efficiency", "wall_1t_s", "wall_s", min(case.buckets, cores))
        if part_names:
            put_phases(row, case, part_names, cores)
        failed = any(r.problem for r in case.parallel + case.single)
        row["check"] = "failed" if failed else "ok"
        rows.append(row)
    return rows


def failures(cases, modes=("B threads", "1 thread")):
    """One line for the first problem of every case and mode that had one."""
    lines = []
    for case in cases:
        for mode, runs in zip(modes, (case.parallel, case.single)):
            problems = [r.problem for r in runs if r.problem]
            if problems:
                lines.append(f"{case.label()} {mode}: {len(problems)} of "
                             f"{len(runs)} runs failed; first: {problems[0]}")
    return lines


# The spreads that the noise warning watches, with the words that name them.
NOISE_WATCHED = [("wall_s", "wall time, B threads"), ("wall_1t_s", "wall time, 1 thread"),
                 ("par_s", "parallel region, B threads"),
                 ("par_1t_s", "parallel region, 1 thread")]


def noise_warnings(rows, labels):
    """One line for every watched time of a case whose maximum exceeds NOISE_RATIO times its minimum."""
    lines = []
    for row, label in zip(rows, labels):
        for name, words in NOISE_WATCHED:
            low = row.get(schema.low(name), math.nan)
            high = row.get(schema.high(name), math.nan)
            if low > 0 and high > NOISE_RATIO * low:
                lines.append(f"{label}: {words} ranges from {low:.6f} s to {high:.6f} s "
                             f"({high / low:.2f} x), more than {NOISE_RATIO} x: a noisy "
                             "machine; read this case with care or raise --repeats")
    return lines


def same_configuration(case):
    """Whether both modes of a case run alike: one thread requested (B = 1, or one a rank)."""
    return case.threads() == 1


def said_p(p):
    """A p-value in words: "p < 0.001", or "p = " and three decimals."""
    return "p < 0.001" if p < 0.001 else f"p = {p:.3f}"


def mode_shift_warnings(cases, threshold=NOISE_THRESHOLD):
    """One line for every case whose two modes run the same configuration yet differ.

    At B = 1 the B-thread run and the one-thread run are the same program with
    the same team; a difference between them beyond the noise threshold, by
    compare_samples' verdict, is the machine changing under the sweep, and
    every speedup carries that much noise.
    """
    lines = []
    for case in cases:
        if not same_configuration(case):
            continue
        found = compare_samples([r.wall for r in case.single if not r.problem],
                                [r.wall for r in case.parallel if not r.problem], threshold)
        if found["verdict"] in ("faster", "slower"):
            lines.append(f"{case.label()}: both modes run the same configuration, yet the "
                         f"B-thread runs' median wall time is {found['ratio']:.3f} x the "
                         f"one-thread runs' [{found['low']:.3f}, {found['high']:.3f}], "
                         f"{said_p(found['p'])}, beyond the noise threshold of {threshold:g}: "
                         "the machine shifted between the modes, and every speedup of this "
                         "sweep carries as much")
    return lines


# The efficiencies that cannot exceed 1 but for noise or a superlinear gain.
EFFICIENCIES = [("efficiency", "efficiency", "wall_1t_s", "wall_s"),
                ("par_efficiency", "parallel region's efficiency", "par_1t_s", "par_s")]


def efficiency_warnings(rows, cases):
    """One line for every efficiency above 1, called noise or superlinear with the evidence.

    rows are the cases' summaries, in their order. Noise when the runs' range
    of it reaches down to 1, or where both modes are the same configuration;
    superlinear when even its lowest, the fastest one-thread run over the
    slowest B-thread run, is above 1.
    """
    lines = []
    for row, case in zip(rows, cases):
        label = case.label()
        for name, words, single, parallel in EFFICIENCIES:
            value = row.get(name, math.nan)
            if not value > 1:
                continue
            low, high = row[schema.low(name)], row[schema.high(name)]
            evidence = (f"{words} {value:.2f} (runs' range {low:.2f} to {high:.2f}; medians "
                        f"{row[single]:.6f} s on one thread, {row[parallel]:.6f} s on B)")
            if same_configuration(case):
                lines.append(f"{label}: {evidence}: noise, as one thread runs in both modes")
            elif not low > 1:
                lines.append(f"{label}: {evidence}: noise, as its range holds 1; raise --repeats")
            else:
                lines.append(f"{label}: {evidence}: superlinear, as even its lowest exceeds 1 "
                             "(the buckets of B threads fit caches that one thread's do not, "
                             "or the one-thread runs were slowed)")
    return lines


# ---------------------------------------------------------------- two builds compared

def verdict_of(low, high, p, threshold=NOISE_THRESHOLD):
    """"faster" or "slower" when p < SIGNIFICANCE and the whole interval lies beyond 1 -+ threshold."""
    if p < SIGNIFICANCE and high < 1 - threshold:
        return "faster"
    if p < SIGNIFICANCE and low > 1 + threshold:
        return "slower"
    return "no change"


def median_ratio(first, second, axis=-1):
    """The median of the second sample over the first's, along axis (inf where the first's is 0)."""
    with np.errstate(divide="ignore", invalid="ignore"):
        return np.median(second, axis=axis) / np.median(first, axis=axis)


def compare_samples(first, second, threshold=NOISE_THRESHOLD, resamples=BOOTSTRAP_RESAMPLES,
                    seed=BOOTSTRAP_SEED):
    """How the second sample's median compares with the first's.

    Returns a dict: ratio (median of second / median of first), low and high
    (scipy.stats.bootstrap's percentile interval of that ratio at
    CONFIDENCE, each sample resampled on its own), spread (the resampled ratios' standard
    deviation, the "+-" of a one-line summary), p (two-sided Mann-Whitney U)
    and verdict (verdict_of, on this p alone). NaNs and "no data" when
    either sample has no numbers.
    """
    a = np.asarray([v for v in first if not math.isnan(v)], dtype=float)
    b = np.asarray([v for v in second if not math.isnan(v)], dtype=float)
    if a.size == 0 or b.size == 0 or np.median(a) <= 0:
        return {"ratio": math.nan, "low": math.nan, "high": math.nan, "spread": math.nan,
                "p": math.nan, "verdict": "no data"}
    from scipy import stats  # here: importing scipy costs half a second
    with np.errstate(divide="ignore", invalid="ignore"), warnings.catch_warnings():
        # Runs all alike give a degenerate distribution, whose interval is
        # the one ratio; scipy's warning would only repeat it.
        warnings.simplefilter("ignore")
        # scipy resamples samples of two or more; a single run resamples to
        # itself, as does the same run twice.
        found = stats.bootstrap([np.repeat(s, 2) if s.size == 1 else s for s in (a, b)],
                                median_ratio, n_resamples=resamples,
                                confidence_level=CONFIDENCE, method="percentile",
                                random_state=seed)
    # An end where A's median was resampled to 0 is infinite; between two
    # such resamples the percentile is NaN: unbounded too.
    low, high = (math.inf if math.isnan(v) else float(v) for v in found.confidence_interval)
    ratios = found.bootstrap_distribution
    finite = ratios[np.isfinite(ratios)]
    p = float(stats.mannwhitneyu(a, b, alternative="two-sided").pvalue)
    return {"ratio": float(np.median(b) / np.median(a)), "low": low, "high": high,
            "spread": float(np.std(finite)) if finite.size else math.nan, "p": p,
            "verdict": verdict_of(low, high, p, threshold)}


def holm(p_values):
    """Holm's step-down correction of p-values for their number; NaNs stay NaN and do not count.

    The smallest of m p-values is multiplied by m, the next by m - 1, and so
    on, each kept at least as large as the one before and at most 1.
    """
    found = [(p, i) for i, p in enumerate(p_values) if not math.isnan(p)]
    adjusted = [math.nan] * len(p_values)
    running = 0.0
    for rank, (p, i) in enumerate(sorted(found)):
        running = max(running, min(1.0, (len(found) - rank) * p))
        adjusted[i] = running
    return adjusted


def comparison_metrics(first, second, part_names):
    """(metric, first side's values, second side's values) for one case's two lists of runs.

    The whole run's wall time, "Total waktu" and, where both sides reported
    parts, the wall time of each part; a run that failed its checks is left out.
    """
    first = [r for r in first if not r.problem]
    second = [r for r in second if not r.problem]
    metrics = [("wall", [r.wall for r in first], [r.wall for r in second]),
               ("Total waktu", [r.cpu for r in first], [r.cpu for r in second])]
    for name in part_names:
        a = [r.phases.wall.get(name, math.nan) for r in first if r.phases]
        b = [r.phases.wall.get(name, math.nan) for r in second if r.phases]
        if a and b:
            metrics.append((name, a, b))
    return metrics


def compared_rows(head, first, second, part_names, threshold):
    """One row per metric of one case: head (the case's columns), the metric, the medians, the figures."""
    rows = []
    for metric, a, b in comparison_metrics(first, second, part_names):
        row = dict(head)
        row["metric"] = metric
        row["median_a_s"], _, _ = spread(a)
        row["median_b_s"], _, _ = spread(b)
        row.update(compare_samples(a, b, threshold))
        rows.append(row)
    return rows


def corrected(rows, threshold):
    """Adds p_holm, the p-values corrected for their number, and judges every row by it.

    A comparison asks as many questions as it has rows (48 for 4 cases and
    12 parts): with p alone, one in twenty unchanged metrics would be called
    a change.
    """
    for row, p in zip(rows, holm([r["p"] for r in rows])):
        verdict = row.pop("verdict")
        row["p_holm"] = p
        row["verdict"] = verdict if verdict == "no data" else verdict_of(row["low"], row["high"],
                                                                         p, threshold)
    return rows


def compare(cases, part_names, threshold=NOISE_THRESHOLD, sides=("A", "B")):
    """One row per (case, metric) of a comparison: the second program's runs against the first's.

    Each row names its two sides, first and second, as sides does.
    """
    rows = []
    for case in cases:
        head = {**case_columns(case), "first": sides[0], "second": sides[1]}
        rows += compared_rows(head, case.parallel, case.single, part_names, threshold)
    return corrected(rows, threshold)


def compare_baseline(cases, baseline, part_names, modes, threshold=NOISE_THRESHOLD,
                     sides=("then", "now")):
    """One row per (case, mode, metric) that both this run and the saved one have: now against then.

    baseline maps case_key() to {mode: [Run]}; modes names this run's two
    lists of runs (parallel, single) as the saved report does; each row
    names its two sides, first (the saved runs) and second, as sides does.
    """
    rows = []
    for case in cases:
        saved = baseline.get(case_key(case_columns(case)), {})
        for mode, now in zip(modes, (case.parallel, case.single)):
            if saved.get(mode):
                head = {**case_columns(case), "runs": mode, "first": sides[0],
                        "second": sides[1]}
                rows += compared_rows(head, saved[mode], now, part_names, threshold)
    return corrected(rows, threshold)


def case_key(columns):
    """What names a case across reports: mode, N, K, B and P."""
    return tuple(columns.get(k) if columns.get(k) != "" else None
                 for k in ("mode", "n", "per_bucket", "buckets", "ranks"))


def describe_comparison(row, first="A", second="B"):
    """A row as one line in hyperfine's form, said of B: 'B ran 1.47 +- 0.05 times slower than A'.

    The factor is the ratio of the medians (or its inverse when faster),
    the +- the bootstrap's spread of it; then the interval, the corrected p
    and the verdict.
    """
    if row["verdict"] == "no data":
        return "no data"
    ratio, low, high = row["ratio"], row["low"], row["high"]
    if ratio < 1:
        factor, spread_of, way = 1 / ratio, row["spread"] / ratio ** 2, "faster"
        low, high = 1 / high if high else math.inf, 1 / low if low else math.inf
    else:
        factor, spread_of, way = ratio, row["spread"], "slower"
    plus_minus = f" ± {spread_of:.2g}" if math.isfinite(spread_of) else ""
    p = row.get("p_holm", row["p"])
    return (f"{second} ran {factor:.3g}{plus_minus} times {way} than {first} "
            f"[{low:.3g}, {high:.3g}], {said_p(p)}: {row['verdict']}")


# ---------------------------------------------------------------- the cost model

def cost_model(b, a, c, d):
    """Total waktu at bucket counts b for one N: a N^2 / b (insertion work) + c b (per thread) + d.

    a is folded with N^2 by the caller: this takes a_n = a N^2.
    """
    return a / b + c * b + d


def fit_coefficients(buckets, seconds):
    """Weighted least squares of seconds ~ a_n / B + c B + d: ((a_n, c, d), their standard errors).

    Each point weighs by its relative error, since the times span decades;
    the model is linear in its coefficients, so this is the fit itself, not
    a start for one. The errors scale with the residuals, as curve_fit's do;
    they are infinite where the points cannot fix a coefficient.
    """
    design = np.column_stack([1 / buckets, buckets, np.ones_like(buckets)]) / seconds[:, None]
    found, _, rank, _ = np.linalg.lstsq(design, np.ones_like(seconds), rcond=None)
    freedom = seconds.size - 3
    if rank < 3 or freedom <= 0:
        return found, np.full(3, math.inf)
    residual = design @ found - 1
    covariance = np.linalg.inv(design.T @ design) * (residual @ residual / freedom)
    return found, np.sqrt(np.maximum(np.diag(covariance), 0))


def least_b(a_n, c, buckets, seconds):
    """The B that minimises a_n / B + c B + d: sqrt(a_n / c), with the reason when there is none.

    Returns (B, reason). A term counts only when it is positive and, at its
    own end of the sweep, at least TERM_FLOOR of the largest time (so a flat
    sweep's rounding is no term). Without the work term the least B lies
    below any (0), without the per-thread term beyond any (inf), without
    both there is none (NaN); reason says which in words, "" when there is a B.
    """
    floor = TERM_FLOOR * float(np.max(seconds))
    work = a_n / float(np.min(buckets)) > floor
    threads = c * float(np.max(buckets)) > floor
    if work and threads:
        return math.sqrt(a_n / c), ""
    if threads:
        return 0.0, ("a <= 0: within this sweep no B saves more insertion work than its "
                     "thread costs, so the least is at the smallest B")
    if work:
        return math.inf, "c <= 0: within this sweep no B costs more than it saves"
    return math.nan, ("a <= 0 and c <= 0: Total waktu does not change with B within this "
                      "sweep, so the model has no least B")


def best_b_interval(groups):
    """The CONFIDENCE percentile interval of the model's least B, the runs resampled per B.

    groups maps each B to its runs' seconds. scipy.stats.bootstrap resamples
    every B with two runs or more on its own (a B with one run stays as it
    is), and each resample is fitted again. A resample whose least B lies
    beyond any B counts as infinite, below any as 0; an end that is NaN
    (the percentile between two infinite resamples) is unbounded, inf.
    Returns (low, high), or None when no B has two runs.
    """
    from scipy import stats  # here: importing scipy costs half a second
    fixed = [(b, y) for b, runs in groups.items() if len(runs) < 2 for y in runs]
    resampled = [(b, np.asarray(runs, dtype=float)) for b, runs in groups.items()
                 if len(runs) >= 2]
    if not resampled:
        return None
    fixed_b = np.asarray([b for b, _ in fixed], dtype=float)
    fixed_y = np.asarray([y for _, y in fixed], dtype=float)

    def statistic(*samples):
        b = np.concatenate([fixed_b] + [np.full(len(s), bb, dtype=float)
                                        for (bb, _), s in zip(resampled, samples)])
        y = np.concatenate([fixed_y] + list(samples))
        (a_n, c, _), _ = fit_coefficients(b, y)
        best, _ = least_b(a_n, c, b, y)
        return math.inf if math.isnan(best) else best

    with np.errstate(invalid="ignore", divide="ignore"):
        found = stats.bootstrap([s for _, s in resampled], statistic, vectorized=False,
                                n_resamples=BEST_B_RESAMPLES, confidence_level=CONFIDENCE,
                                method="percentile", random_state=BOOTSTRAP_SEED)
    low, high = (float(v) for v in found.confidence_interval)
    return (math.inf if math.isnan(low) else low), (math.inf if math.isnan(high) else high)


def said_interval(low, high):
    """A least B's interval in words, its unbounded ends said as such."""
    if math.isinf(low):
        return "beyond any B in most resamples of the runs"
    start = "below any B" if low < 1 else f"{low:.0f}"
    end = "unbounded, as some resamples fit c <= 0" if math.isinf(high) else f"{high:.0f}"
    return f"{CONFIDENCE * 100:.0f} % interval, the runs resampled: {start} to {end}"


def said_best_b(model, swept):
    """What the model says of the least B, in words: its value and interval, or why it has none.

    swept is the swept bucket counts; a least B more than NEAR_SWEEP times
    beyond them is called the fit's extrapolation.
    """
    best, reason = model["best_b"], model["best_b_reason"]
    if reason:
        return f"no least B by the model: {reason}"
    low, high = min(swept), max(swept)
    said = f"least at B = {best:.0f} by the model"
    if best > NEAR_SWEEP * high:
        said += (f", beyond {NEAR_SWEEP} x the largest B swept ({high}): the fit's "
                 "extrapolation, not seen in this sweep")
    elif best < low / NEAR_SWEEP:
        said += (f", below the smallest B swept ({low}) / {NEAR_SWEEP}: the fit's "
                 "extrapolation, not seen in this sweep")
    if model.get("best_b_low") is not None:
        said += f"; {said_interval(model['best_b_low'], model['best_b_high'])}"
    return said


def fit_cost_model(n, buckets, seconds):
    """Fits Total waktu ~ a N^2/B + c B + d to (B, seconds) points of one N.

    Returns a dict with a, c, d, their standard errors a_err, c_err, d_err;
    best_b, the B that minimises the model, N sqrt(a / c) (NaN, and
    best_b_reason in words, when a term is missing: least_b); best_b_low and
    best_b_high, its interval from resampling the runs (None without one);
    and best_b_said, all that in words. None with fewer than
    FIT_MIN_BUCKET_COUNTS distinct B. Where the points cannot fix a
    coefficient its error is infinite and the model is called undetermined.
    """
    b = np.asarray(buckets, dtype=float)
    y = np.asarray(seconds, dtype=float)
    keep = ~np.isnan(y) & (y > 0)
    b, y = b[keep], y[keep]
    if np.unique(b).size < FIT_MIN_BUCKET_COUNTS:
        return None
    (a_n, c, d), errors = fit_coefficients(b, y)
    n_squared = float(n) ** 2
    best, reason = least_b(a_n, c, b, y)
    if not np.all(np.isfinite(errors)):
        best, reason = math.nan, "undetermined: the runs cannot fix a, c and d apart"
    model = {"n": n, "a": float(a_n) / n_squared, "a_err": float(errors[0]) / n_squared,
             "c": float(c), "c_err": float(errors[1]), "d": float(d), "d_err": float(errors[2]),
             "best_b": best if math.isfinite(best) and best > 0 else math.nan,
             "best_b_reason": reason, "best_b_low": None, "best_b_high": None}
    if not reason:
        groups = {}
        for bb, yy in zip(b.tolist(), y.tolist()):
            groups.setdefault(bb, []).append(yy)
        interval = best_b_interval(groups)
        if interval is not None:
            model["best_b_low"], model["best_b_high"] = interval
    model["best_b_said"] = said_best_b(model, sorted({int(v) for v in b.tolist()}))
    return model


def modelled(case):
    """Whether a cost model is fitted to the case: strong scaling on one process."""
    return case.mode == "strong" and case.ranks is None


def model_points(cases, n):
    """(B values, Total waktu) of every B-thread run of size n's strong cases that passed its checks.

    The points the cost model of n is fitted to, and that its plot shows.
    """
    points = [(c.buckets, run.cpu) for c in cases if modelled(c) and c.n == n
              for run in c.parallel if not run.problem]
    return [b for b, _ in points], [y for _, y in points]


def cost_models(cases, rows):
    """The cost model of every strong-scaling N, with the measured bests beside the fitted one.

    Each entry adds best_b_cpu_measured and best_b_wall_measured: the swept B
    with the lowest median Total waktu and the lowest median wall time, B
    threads.
    """
    models = []
    for n in sorted({c.n for c in cases if modelled(c)}):
        mine = [(c, r) for c, r in zip(cases, rows) if modelled(c) and c.n == n]
        model = fit_cost_model(n, *model_points(cases, n))
        if model is None:
            continue
        by_cpu = [r for _, r in mine if not math.isnan(r["cpu_s"])]
        by_wall = [r for _, r in mine if not math.isnan(r["wall_s"])]
        model["best_b_cpu_measured"] = min(by_cpu, key=lambda r: r["cpu_s"])["buckets"]
        model["best_b_wall_measured"] = min(by_wall, key=lambda r: r["wall_s"])["buckets"]
        models.append(model)
    return models
