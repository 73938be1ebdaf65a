"""The report's tables as text, and its CSV and JSON files, written and read back."""

import csv
import io
import json
import math
import sys

from . import columns as schema, run, stats, text

# Columns every report CSV has; the phase-timed ones are optional.
REQUIRED_COLUMNS = ("mode", "n", "buckets", "cores", "wall_s", "wall_1t_s", "cpu_s", "speedup")
# Columns that hold words; every other cell is a number or empty.
TEXT_COLUMNS = ("mode", "wait_policy", "check", "metric", "verdict")
# Columns that hold counts: sizes, bucket, core, rank and thread counts, repeats.
COUNT_COLUMNS = ("n", "per_bucket", "buckets", "ranks", "threads", "cores", "repeats")
LARGEST_COUNT = 2**31 - 1
# The counts that name a case: no row goes without them.
REQUIRED_COUNTS = ("n", "buckets", "cores")
# The whole run's measured times, each a median of durations: never below 0.
RUN_TIMES = ("wall_s", "wall_1t_s", "cpu_s", "cpu_1t_s")


class BadFile(Exception):
    """A CSV file the report cannot read; exit status 2."""


# ---------------------------------------------------------------- text tables

def aligned(lines):
    """Rows of cells as right-aligned text columns."""
    widths = [max(len(line[i]) for line in lines) for i in range(len(lines[0]))]
    return "\n".join("  ".join(cell.rjust(w) for cell, w in zip(line, widths)).rstrip()
                     for line in lines)


def cell_text(value, fmt):
    """A value as the table shows it: '-' for a missing one."""
    if value == "" or isinstance(value, float) and math.isnan(value):
        return "-"
    return fmt.format(value)


def case_columns(rows):
    """The (key, title, format) of the columns that name a case in these rows."""
    columns = [("mode", "mode", "{}"), ("n", "N", "{}")]
    columns += [("per_bucket", "K", "{}")] if any(r["mode"] == "weak" for r in rows) else []
    columns += [("buckets", "B", "{}")]
    if any("ranks" in r for r in rows):
        columns += [("ranks", "P", "{}"), ("threads", "T", "{}")]
    return columns


def table_columns(rows):
    """The (key, title, format) of the main table's columns for these rows."""
    columns = case_columns(rows) + [
        ("wall_s", "wall_s", "{:.4f}"), ("cpu_s", "cpu_s", "{:.4f}"),
        ("wall_1t_s", "wall_1t_s", "{:.4f}"), ("cpu_1t_s", "cpu_1t_s", "{:.4f}"),
        ("speedup", "speedup", "{:.2f}"), ("efficiency", "efficiency", "{:.2f}")]
    if any("par_s" in r for r in rows):
        columns += [("par_s", "par_s", "{:.4f}"), ("par_1t_s", "par_1t_s", "{:.4f}"),
                    ("par_speedup", "par_speedup", "{:.2f}"),
                    ("par_efficiency", "par_eff", "{:.2f}"),
                    ("serial_fraction", "serial_frac", "{:.3f}"),
                    ("amdahl_speedup", "amdahl", "{:.2f}")]
    return columns + [("check", "check", "{}")]


def cells(rows, columns):
    """The header and the rows' cells for the given columns, control bytes escaped for a terminal.

    A part's name comes from the program's phase line, so a title can hold
    anything.
    """
    return [[text.escaped(title) for _, title, _ in columns]] + [
        [text.escaped(cell_text(r.get(key, ""), fmt)) for key, _, fmt in columns] for r in rows]


def format_table(rows):
    """The rows as an aligned text table, one line per case, times in seconds."""
    return aligned(cells(rows, table_columns(rows)))


# The parts table's cells are milliseconds, under keys of their own beside the
# rows' columns: (MS, a column's name) holds that column in ms, (MS, "sum")
# the parts' sum.
MS = "ms"


def parts_columns(rows, names):
    """The (key, title, format) of the parts table: each part's median wall time, B threads, in ms."""
    return case_columns(rows) + [((MS, schema.part(n)), n, "{:.2f}") for n in names] + [
        ((MS, "sum"), "sum", "{:.2f}"), ((MS, "wall_s"), "wall", "{:.2f}")]


def parts_rows(rows, names):
    """The rows with the parts table's millisecond figures added."""
    out = []
    for r in rows:
        extra = {(MS, schema.part(n)): 1e3 * r[schema.part(n)] for n in names}
        extra[(MS, "sum")] = sum(extra.values())
        extra[(MS, "wall_s")] = 1e3 * r["wall_s"]
        out.append({**r, **extra})
    return out


def format_parts_table(rows, names):
    """The median wall time of every named part, B threads, in milliseconds, one line per case."""
    return aligned(cells(parts_rows(rows, names), parts_columns(rows, names)))


def comparison_columns(rows, first="A", second="B"):
    """The (key, title, format) of a comparison's table: the case, the metric and the figures.

    Medians have four significant digits, so that their ratio shows in them
    however small they are; first and second name the two sides.
    """
    columns = case_columns(rows)
    if any("runs" in r for r in rows):
        columns += [("runs", "runs", "{}")]
    return columns + [
        ("metric", "metric", "{}"), ("median_a_s", f"{first}_s", "{:.4g}"),
        ("median_b_s", f"{second}_s", "{:.4g}"), ("ratio", f"{second}/{first}", "{:.3f}"),
        ("low", "low", "{:.3f}"), ("high", "high", "{:.3f}"), ("p", "p", "{:.4f}"),
        ("p_holm", "p_holm", "{:.4f}"), ("verdict", "verdict", "{}")]


def comparison_label(row):
    """How a comparison names one case (and, against a baseline, its runs)."""
    ranks = row.get("ranks")
    runs = f", {row['runs']}" if row.get("runs") else ""
    return run.case_label(row["mode"], row["n"], row["buckets"], row.get("per_bucket"),
                          None if ranks == "" else ranks) + runs


def format_comparison(rows, describe, first="A", second="B"):
    """The comparison case by case: a line saying how its wall time compares, then its table.

    describe(row) gives that line for the case's wall-time row.
    """
    columns = [c for c in comparison_columns(rows, first, second)
               if c[0] not in ("mode", "n", "per_bucket", "buckets", "ranks", "threads", "runs")]
    blocks, order = {}, []
    for row in rows:
        label = comparison_label(row)
        if label not in blocks:
            blocks[label] = []
            order.append(label)
        blocks[label].append(row)
    said = []
    for label in order:
        wall = next((r for r in blocks[label] if r["metric"] == "wall"), blocks[label][0])
        said.append(text.escaped(f"{label}: {describe(wall)}"))
        said.append(aligned(cells(blocks[label], columns)))
        said.append("")
    return "\n".join(said).rstrip("\n")


def format_models(models, cores, source):
    """The cost models as lines of text, one per N, with the bests and the cores."""
    lines = [f"cost model per N: Total waktu = a N^2/B + c B + d (+- one standard error); "
             f"{cores} cores ({source})"]
    for m in models:
        lines.append(
            f"N={m['n']}: a = {m['a']:.4g} +- {m['a_err']:.2g} s, c = {m['c']:.4g} +- "
            f"{m['c_err']:.2g} s, d = {m['d']:.4g} +- {m['d_err']:.2g} s; Total waktu "
            f"{m['best_b_said']}; least at B = {m['best_b_cpu_measured']} of those swept; "
            f"wall time least at B = {m['best_b_wall_measured']} of those swept")
    return "\n".join(lines)


def sweep_label(row):
    """The series a row belongs to, in words: its mode and size, and its ranks."""
    size = f"K = {row['per_bucket']}" if row["mode"] == "weak" else f"N = {row['n']}"
    return f"{row['mode']} {size}" + (f", P = {row['ranks']}" if row.get("ranks") else "")


def summary_lines(rows, models):
    """What a sweep found, a line per series: the least wall time and by the model, the peak speedup.

    With the parts, the serial fraction at the peak and Amdahl's speedup
    there; a figure the rows do not have is left out, never printed as NaN.
    """
    by_model = {m["n"]: m for m in models}
    series = {}
    for r in rows:
        series.setdefault(sweep_label(r), []).append(r)
    lines = []
    for label, group in series.items():
        timed = [r for r in group if math.isfinite(r["wall_s"])]
        if not timed:
            lines.append(f"{label}: no run passed its checks")
            continue
        fastest = min(timed, key=lambda r: r["wall_s"])
        said = [f"{label}: wall time least at B = {fastest['buckets']} of those swept "
                f"({fastest['wall_s']:.4g} s)"]
        model = by_model.get(group[0]["n"]) if group[0]["mode"] == "strong" and \
            not group[0].get("ranks") else None
        if model is not None:
            said.append(f"Total waktu {model['best_b_said']}")
        sped = [r for r in timed if math.isfinite(r["speedup"])]
        if sped:
            peak = max(sped, key=lambda r: r["speedup"])
            said.append(f"peak speedup {peak['speedup']:.2f} at B = {peak['buckets']} "
                        f"(efficiency {peak['efficiency']:.2f} on min(B, cores) = "
                        f"{min(peak['buckets'], peak['cores'])})")
            fraction = peak.get("serial_fraction", math.nan)
            if math.isfinite(fraction):
                said.append(f"serial fraction there {fraction:.3f}, so Amdahl's speedup "
                            f"{peak['amdahl_speedup']:.2f}")
        lines.append("; ".join(said))
    return lines


# ---------------------------------------------------------------- CSV and JSON

def csv_cell(value):
    """A CSV cell: floats with nine significant digits (NaN, inf: empty), text with control bytes escaped."""
    if isinstance(value, float):
        return f"{value:.9g}" if math.isfinite(value) else ""
    return text.escaped(value) if isinstance(value, str) else value


def write_csv(rows, facts, path):
    """Writes the provenance as '# key: value' lines, then a header line and the rows.

    A provenance value has its control bytes escaped, so none can end its
    line; the cells go through the csv module, which quotes what needs it.
    """
    with open(path, "w", newline="") as f:
        for key, value in facts.items():
            f.write(f"# {text.escaped(key)}: {text.escaped(str(value))}\n")
        writer = csv.writer(f)
        writer.writerow(list(rows[0]))
        for row in rows:
            writer.writerow([csv_cell(v) for v in row.values()])


def json_value(value):
    """A value for JSON: NaN, an infinity and an empty cell as null."""
    if isinstance(value, float) and not math.isfinite(value) or value == "":
        return None
    return value


def write_json(document, path):
    """Writes a document of rows to path, NaN as null, one key a line at the top."""
    def clean(item):
        if isinstance(item, dict):
            return {k: clean(v) for k, v in item.items()}
        if isinstance(item, list):
            return [clean(v) for v in item]
        return json_value(item)
    with open(path, "w") as f:
        json.dump(clean(document), f, indent=1, allow_nan=False)
        f.write("\n")


def run_sample(result):
    """One run for the JSON: its wall time, its Total waktu, its parts, and its check."""
    sample = {"wall_s": result.wall, "total_waktu_s": result.cpu,
              "check": result.problem or "ok"}
    if result.phases is not None:
        sample["parts"] = dict(result.phases.wall)
        sample["parts_cpu_s"] = dict(result.phases.cpu)
    return sample


def samples(cases, modes):
    """Every run of every case, for the JSON: [{the case's columns, "runs": {mode: [run, ...]}}].

    modes names the case's two lists of runs (parallel, single): "B threads"
    and "1 thread" in a sweep, "A" and "B" in a comparison.
    """
    return [{**stats.case_columns(case),
             "runs": {mode: [run_sample(r) for r in runs]
                      for mode, runs in zip(modes, (case.parallel, case.single))}}
            for case in cases]


def saved_seconds(value, required=False):
    """A saved time: a JSON number from 0, as a float; NaN for a non-number unless required.

    Raises ValueError on a number that is negative, NaN, infinite or past a
    float's range, and on a required time that is not a number.
    """
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        if not required:
            return math.nan
        raise ValueError(f"{repr(value)[:40]} is not a time in seconds")
    seconds = float(value) if abs(value) <= sys.float_info.max else math.inf
    if not 0 <= seconds < math.inf:
        raise ValueError(f"{repr(value)[:40]} is not a time in seconds")
    return seconds


def saved_run(sample):
    """A run read back from a saved report's samples (its phases with their walls and cpus)."""
    phases = None
    if isinstance(sample.get("parts"), dict):
        names = list(sample["parts"])
        cpus = sample.get("parts_cpu_s") or {}
        phases = run.Phases(names, {n: saved_seconds(sample["parts"][n]) for n in names},
                            {n: saved_seconds(cpus.get(n)) for n in names}, {}, 0, "")
    problem = "" if sample.get("check") == "ok" else str(sample.get("check"))
    return run.Run(saved_seconds(sample["wall_s"], required=True),
                   saved_seconds(sample.get("total_waktu_s")), phases, problem)


def read_baseline(path):
    """A saved report's JSON: (its provenance, {case key: {mode: [Run]}}) for --baseline.

    Raises BadFile when the file cannot be read, is not JSON, or holds no
    samples (a report written before they were kept, or a comparison's).
    """
    try:
        with open(path, "rb") as f:
            document = json.loads(f.read().decode("utf-8"))
    except OSError as error:
        raise BadFile(f"cannot read {text.escaped(path)}: {error.strerror}")
    except (ValueError, RecursionError) as error:
        raise BadFile(f"{text.escaped(path)} is not a report's JSON: {text.escaped(str(error))}")
    saved = document.get("samples") if isinstance(document, dict) else None
    if not isinstance(saved, list) or not saved:
        raise BadFile(f"{text.escaped(path)} holds no samples: it is not the JSON of a "
                      "scaling_report.py sweep, or one written before every run was kept")
    cases = {}
    try:
        for entry in saved:
            runs = {mode: [saved_run(s) for s in runs] for mode, runs in entry["runs"].items()}
            cases[stats.case_key(entry)] = runs
    except (KeyError, TypeError, ValueError, AttributeError) as error:
        raise BadFile(f"{text.escaped(path)}: a sample lacks what a run records "
                      f"({text.escaped(str(error))})")
    if any(mode not in ("B threads", "1 thread") for runs in cases.values() for mode in runs):
        raise BadFile(f"{text.escaped(path)} is a comparison's JSON (--compare), not a sweep's")
    facts = document.get("provenance") if isinstance(document.get("provenance"), dict) else {}
    return {k: text.escaped(str(v)) for k, v in facts.items()}, cases


def number_cell(text_value, column, line):
    """A CSV number cell as int or float (empty: NaN); raises BadFile on anything else.

    A count (COUNT_COLUMNS) must be a whole number from 1, the others finite,
    and a run's time (RUN_TIMES) not below 0.
    """
    where = f"line {line}, column {column}: '{text.escaped(text_value[:40])}'"
    if text_value == "":
        if column in REQUIRED_COUNTS:
            raise BadFile(f"line {line}, column {column} is empty")
        return math.nan
    try:
        value = int(text_value)
    except ValueError:
        try:
            value = float(text_value)
        except ValueError:
            raise BadFile(f"{where} is not a number")
    if column in COUNT_COLUMNS and not (isinstance(value, int) and 1 <= value <= LARGEST_COUNT):
        raise BadFile(f"{where} is not a count from 1 to {LARGEST_COUNT}")
    if not math.isfinite(value):
        raise BadFile(f"{where} is not a finite number")
    if value < 0 and column in RUN_TIMES:
        raise BadFile(f"{where} is not a time: it is below 0")
    return value


def read_csv(path):
    """Reads a report CSV: returns (facts, columns, rows of typed cells).

    Raises BadFile when the file cannot be read, is not UTF-8 text, lacks the
    report's columns, has a row longer or shorter than its header, or text in
    a number's cell.
    """
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as error:
        raise BadFile(f"cannot read {text.escaped(path)}: {error.strerror}")
    try:
        content = data.decode("utf-8")
    except UnicodeDecodeError as error:
        raise BadFile(f"{text.escaped(path)} is not UTF-8 text (byte {error.start})")
    if "\x00" in content:
        raise BadFile(f"{text.escaped(path)} holds a NUL byte: not a report CSV")
    lines = content.splitlines(keepends=True)
    facts = {}
    start = 0
    while start < len(lines) and lines[start].startswith("#"):
        key, _, value = lines[start][1:].strip().partition(":")
        facts[key.strip()] = value.strip()
        start += 1
    reader = csv.reader(io.StringIO("".join(lines[start:])), strict=True)
    try:
        records = list(reader)
    except csv.Error as error:
        raise BadFile(f"{text.escaped(path)}: {error}")
    if not records:
        raise BadFile(f"{text.escaped(path)} has no header line")
    columns = records[0]
    if "metric" in columns and "verdict" in columns:
        raise BadFile(f"{text.escaped(path)} is a comparison's CSV (scaling_report.py --compare), "
                      "not a sweep's: its plot and page are written by the comparison itself")
    missing = [c for c in REQUIRED_COLUMNS if c not in columns]
    if missing:
        raise BadFile(f"{text.escaped(path)} is not a scaling report CSV: it lacks "
                      + ", ".join(missing))
    rows = []
    for index, record in enumerate(records[1:], start + 2):
        if len(record) != len(columns):
            raise BadFile(f"line {index} has {len(record)} cells, the header {len(columns)}")
        row = {c: (v if c in TEXT_COLUMNS else number_cell(v, c, index))
               for c, v in zip(columns, record)}
        if row["mode"] == "weak" and not isinstance(row.get("per_bucket"), int):
            raise BadFile(f"line {index}: a weak row needs its elements per bucket in "
                          "column per_bucket")
        rows.append(row)
    if not rows:
        raise BadFile(f"{text.escaped(path)} has no rows")
    return facts, columns, rows
