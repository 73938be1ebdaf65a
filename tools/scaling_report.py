#!/usr/bin/python3
"""Scaling report for vornikel_tasphrine: separates the work from the parallelism.

For every case, a size N and a bucket count B, the built program runs several
times as it is (B threads requested) and as many times with OMP_THREAD_LIMIT=1
(the same B buckets sorted by one thread), interleaved; the ratio of the two
median wall times is the parallel speedup for the same work. Every listing is
checked. With the phase-timed build every part of a run is timed too.
--compare A B runs two programs instead, interleaved case by case, and says
how B's medians compare with A's.

Writes a table on standard output, a CSV and a JSON file, PNG plots and, with
--html, one self-contained page. Exit status: 0 when every check passed, 1
when a run or a check failed, 2 for a usage error.
"""

import argparse
import dataclasses
import os
import shlex
import shutil
import sys
import time
import warnings

from scaling import NEEDS

try:
    from tqdm import tqdm
    from scaling import outputs, provenance, run, stats, table, text
except ImportError as missing:  # pragma: no cover - depends on the machine
    sys.exit(f"scaling_report: {missing}: {NEEDS}")
# The plots and the page are imported once the options are known to be good,
# so that a usage error is reported without the half second matplotlib takes.
page = plots = timeline = None

TOOL = "scaling_report"
DEFAULT_RANKS = [1, 2, 4]
# At 10^6 elements the insertion work a N^2/B is a third of the whole at
# B = 1, so the cost model has its work term to fit; at 320000 it was lost
# beside the distribution's fixed cost (tools/README.md).
DEFAULT_SIZES = [1000000]
DEFAULT_REPEATS = 5
DEFAULT_WAIT_POLICY = "passive"
# "unset" leaves OMP_WAIT_POLICY out, so the runtime's own default applies.
WAIT_POLICIES = ("passive", "active", "unset")
# A sweep's two lists of runs of a case, as its samples name them.
SWEEP_MODES = ("B threads", "1 thread")
# A comparison's two programs.
COMPARISON_MODES = ("A", "B")
# The two sides of a comparison with a saved sweep.
BASELINE_SIDES = ("then", "now")


class UsageError(Exception):
    """A problem with the command line or the programs it names; exit status 2."""


# ---------------------------------------------------------------- options

def int_list(text_value):
    """Parses "1,2,4" into a sorted list of distinct integers in 1..2^31-1, or raises for argparse."""
    try:
        values = sorted({int(part) for part in text_value.split(",")})
    except ValueError:
        raise argparse.ArgumentTypeError(
            f"expected comma-separated integers, got '{text.escaped(text_value)}'")
    if not values or values[0] < 1 or values[-1] > run.LARGEST_INT:
        raise argparse.ArgumentTypeError(
            f"every value must lie in 1..{run.LARGEST_INT}, got '{text.escaped(text_value)}'")
    return values


def positive_int(text_value):
    """Parses one integer >= 1, or raises for argparse."""
    values = int_list(text_value)
    if len(values) != 1 or "," in text_value:
        raise argparse.ArgumentTypeError(f"expected one integer, got '{text.escaped(text_value)}'")
    return values[0]


def fraction(text_value):
    """Parses a number in [0, 1), or raises for argparse."""
    try:
        value = float(text_value)
    except ValueError:
        value = -1
    if not 0 <= value < 1:
        raise argparse.ArgumentTypeError(f"expected a number in [0, 1), got "
                                         f"'{text.escaped(text_value)}'")
    return value


def default_program():
    """The program as the usual build leaves it: build/vornikel_tasphrine beside tools/."""
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    return os.path.join(root, "build", "vornikel_tasphrine")


def default_bucket_counts(cores):
    """Powers of two below twice the cores, then twice the cores itself: 1, 2, 4, ..., 2*cores."""
    counts = []
    b = 1
    while b < 2 * cores:
        counts.append(b)
        b *= 2
    return counts + [2 * cores]


def parse_args(argv):
    """Reads the options; argparse exits with status 2 on any it cannot use."""
    parser = argparse.ArgumentParser(
        prog=TOOL,
        description="Run vornikel_tasphrine over bucket counts and sizes, with B threads "
                    "and with one thread, or compare two builds, and report the figures as "
                    "a table, CSV, JSON, PNG plots and an HTML page.")
    parser.add_argument("--program", default=default_program(),
                        help="the built program (default: %(default)s)")
    which = parser.add_mutually_exclusive_group()
    which.add_argument("--phases", default=None, metavar="PATH",
                       help=f"the phase-timed build to run instead (default: {run.PHASES_NAME} "
                            "beside the program, when it is there)")
    which.add_argument("--no-phases", action="store_true",
                       help="run the program itself even when the phase-timed build is beside it")
    parser.add_argument("--compare", nargs=2, metavar=("A", "B"), default=None,
                        help="run programs A and B interleaved, case by case, and compare B's "
                             "medians with A's (wall time, Total waktu and, when both are "
                             "phase-timed, every part)")
    parser.add_argument("--baseline", default=None, metavar="FILE",
                        help="compare this sweep, case by case where both have it, with the "
                             "runs kept in FILE, the JSON of a sweep saved before")
    parser.add_argument("--noise-threshold", type=fraction, default=stats.NOISE_THRESHOLD,
                        help="with --compare or --baseline, a ratio within 1 +- this is no "
                             "change (default: %(default)s)")
    parser.add_argument("--sizes", type=int_list, default=None,
                        help="element counts N, comma-separated: strong scaling (default: %s, "
                             "unless --per-bucket is given)" % ",".join(map(str, DEFAULT_SIZES)))
    parser.add_argument("--per-bucket", type=int_list, default=None, metavar="K,K,...",
                        help="elements per bucket K, comma-separated: weak scaling, N = K x B")
    parser.add_argument("--buckets", type=int_list, default=None,
                        help="bucket counts B, comma-separated "
                             "(default: 1,2,4,... below 2*cores, then 2*cores)")
    parser.add_argument("--ranks", type=int_list, default=None, metavar="P,P,...",
                        help=f"MPI rank counts, comma-separated, for the MPI program "
                             f"{run.MPI_NAME} (default with it: "
                             + ",".join(map(str, DEFAULT_RANKS)) + ")")
    parser.add_argument("--mpirun", default="mpirun",
                        help="the mpirun that starts the MPI program (default: %(default)s)")
    parser.add_argument("--repeats", type=positive_int, default=DEFAULT_REPEATS,
                        help="runs of each case in each mode (default: %(default)s)")
    parser.add_argument("--wait-policy", type=str.lower, choices=WAIT_POLICIES,
                        default=DEFAULT_WAIT_POLICY,
                        help="OMP_WAIT_POLICY given to every run; unset leaves it out "
                             "(default: %(default)s)")
    parser.add_argument("--cores", type=positive_int, default=None,
                        help="cores assumed for the efficiencies, Amdahl's prediction and the "
                             "default bucket counts (default: the cores in this process's CPU "
                             "affinity, os.sched_getaffinity)")
    parser.add_argument("--csv", default="scaling.csv",
                        help="CSV file to write (default: %(default)s)")
    parser.add_argument("--json", default=None,
                        help="JSON file to write (default: the CSV's name with .json; scaling.json "
                             "when the CSV is a device or a pipe)")
    parser.add_argument("--html", default=None, metavar="PAGE",
                        help="also write the whole report as one self-contained HTML page")
    parser.add_argument("--plots", default=None, metavar="PREFIX",
                        help="the plots are PREFIX-time.png, PREFIX-speedup.png, "
                             "PREFIX-efficiency.png and, when known, PREFIX-breakdown.png and "
                             "PREFIX-model.png (default: the CSV's name without .csv, scaling for a "
                             "device or a pipe; a directory: that name inside it)")
    parser.add_argument("--no-plots", action="store_true", help="write no PNG plots")
    parser.add_argument("--timeline", type=positive_int, default=None, metavar="B",
                        help="draw the timeline of one run of the case with this B (default: the "
                             "largest B swept) in the page and PREFIX-timeline.png")
    parser.add_argument("--trace", default=None, metavar="FILE",
                        help="also write that run as a trace-event JSON file, which Perfetto and "
                             "Chrome's trace viewer open")
    args = parser.parse_args(argv)
    args.cores_given = args.cores is not None
    if args.cores is None:
        args.cores = provenance.usable_cores()[0]
    if args.buckets is None:
        args.buckets = default_bucket_counts(args.cores)
    if args.sizes is None and args.per_bucket is None:
        args.sizes = DEFAULT_SIZES
    args.sizes = args.sizes or []
    args.per_bucket = args.per_bucket or []
    if args.json is None:
        args.json = outputs.named_after(args.csv) + ".json"
    args.plots = outputs.plots_prefix(args.csv, args.plots)
    args.command = shlex.join([sys.argv[0]] + list(sys.argv[1:] if argv is None else argv))
    return args


def require_executable(path, what, hint):
    """The absolute path of an executable file, or raises UsageError saying what is wrong."""
    found = path if os.sep in path else (shutil.which(path) or path)
    shown = text.escaped(path)
    if not os.path.exists(found):
        raise UsageError(f"{what} not found: {shown} ({hint})")
    if os.path.isdir(found) or not os.access(found, os.X_OK):
        raise UsageError(f"{what} is not an executable file: {shown} ({hint})")
    return os.path.abspath(found)


def require_writable(path, what):
    """Raises UsageError unless path can be written as an output (outputs.why_unwritable)."""
    reason = outputs.why_unwritable(path)
    if reason is not None:
        raise UsageError(f"cannot write the {what} {text.escaped(path)}: {reason}")


def require_same_build(program, phases):
    """Raises UsageError, naming both builds, unless the phase-timed program is the program's twin.

    Both carry the stamp of the build that made them; two binaries without
    one (built before the stamp was) cannot be told apart and pass.
    """
    ours, theirs = provenance.build_stamp(program), provenance.build_stamp(phases)
    if ours is None and theirs is None or ours and theirs and ours[0] == theirs[0]:
        return
    raise UsageError(
        f"the phase-timed program {text.escaped(phases)} is from another build than the "
        f"program {text.escaped(program)}: build {provenance.describe_build(theirs)} against "
        f"build {provenance.describe_build(ours)}; rebuild both (cmake --preset test && "
        "cmake --build --preset test), "
        "or time the program alone with --no-phases")


def phases_program(args, program):
    """The phase-timed build to run: --phases, or the one beside the program, or None."""
    if args.phases is not None:
        return require_executable(args.phases, "phase-timed program",
                                  "build it with -DVT_PHASES=ON or leave out --phases")
    if args.no_phases or run.is_mpi_program(program):
        return None
    if os.path.basename(program) == run.PHASES_NAME:
        return program
    beside = os.path.join(os.path.dirname(program), run.PHASES_NAME)
    return beside if os.path.isfile(beside) and os.access(beside, os.X_OK) else None


def check_options(args):
    """Finds every usage error before anything runs; returns [(program, measured, phase-timed)].

    One entry, or two with --compare. With the MPI program it also finds
    mpirun and fills in args.ranks.
    """
    hint = "build it with 'cmake --preset test && cmake --build --preset test' or pass --program"
    args.saved = None
    if args.compare:
        if args.phases is not None:
            raise UsageError("--phases and --compare: name the phase-timed builds as A and B")
        if args.baseline is not None:
            raise UsageError("--baseline and --compare: a saved sweep is compared with a sweep")
        programs = [require_executable(p, "program", "build it first") for p in args.compare]
        measured = [(p, p, os.path.basename(p) == run.PHASES_NAME) for p in programs]
    else:
        program = require_executable(args.program, "program", hint)
        phases = None
        if run.is_mpi_program(program) and args.phases is not None:
            raise UsageError(f"--phases cannot time {run.MPI_NAME}: the phase-timed build has no "
                             "MPI version")
        phases = phases_program(args, program)
        if phases is not None and phases != program:
            require_same_build(program, phases)
        measured = [(program, phases or program, phases is not None)]
    mpi = [run.is_mpi_program(m) for _, m, _ in measured]
    if any(mpi) and not all(mpi):
        raise UsageError(f"--compare: A and B must both be {run.MPI_NAME}, or neither")
    if any(mpi):
        args.mpirun = require_executable(args.mpirun, "mpirun", "install Debian's openmpi-bin "
                                         "or pass --mpirun")
        args.ranks = args.ranks or DEFAULT_RANKS
    elif args.ranks is not None:
        raise UsageError(f"--ranks needs the MPI program {run.MPI_NAME} (-DVT_MPI=ON)")
    if args.compare and (args.trace is not None or args.timeline is not None):
        raise UsageError("--trace and --timeline draw one run of a sweep, not of --compare")
    if args.timeline is not None and args.timeline not in args.buckets:
        raise UsageError(f"--timeline {args.timeline} is not among the swept bucket counts")
    for path, what in ((args.csv, "CSV file"), (args.json, "JSON file"), (args.html, "page"),
                       (args.trace, "trace file")):
        if path is not None:
            require_writable(path, what)
    if not args.no_plots:
        require_writable(args.plots + "-time.png", "plots")
    check_collisions(args, measured)
    if args.baseline is not None:
        try:
            args.saved = table.read_baseline(args.baseline)
        except table.BadFile as error:
            raise UsageError(f"--baseline: {error}")
    return measured


def files_of(args, measured):
    """The report's outputs and inputs, [(what, path)] each: the one table collisions are checked in.

    An output that another tool adds (a trace, say) goes in the first list, a
    file it reads in the second.
    """
    written = [("--csv", args.csv), ("--json", args.json), ("--html", args.html),
               ("--trace", args.trace)]
    read = []
    for program, timed, _ in measured:
        read += [("the program", program), ("the phase-timed program", timed)]
    if run.is_mpi_program(measured[0][0]):
        read.append(("--mpirun", args.mpirun))
    read.append(("--baseline", args.baseline))
    return written, read


def check_collisions(args, measured):
    """Raises UsageError when two outputs name one file, or an output names an input."""
    written, read = files_of(args, measured)
    try:
        outputs.check_paths(written, read, None if args.no_plots else args.plots)
    except outputs.Collision as collision:
        raise UsageError(f"{collision}; name another file")


# ---------------------------------------------------------------- measuring

def measure(cases, args, programs, modes, comparing):
    """Runs the plan, shows progress with an ETA on standard error, and fills the cases' runs.

    programs is (first, second) with their phase-timed flags; in a sweep both
    are the same program and the second runs with OMP_THREAD_LIMIT=1, in a
    comparison the two are A and B with the same settings.
    """
    plan = run.plan_runs(cases, args.repeats)
    envs = {second: run.run_environment(args.wait_policy, second and not comparing)
            for second in (False, True)}
    failed = 0
    with tqdm(plan, desc=TOOL, unit="run", file=sys.stderr, dynamic_ncols=True,
              disable=None) as bar:
        for case, second in bar:
            program, phased = programs[second]
            launcher = run.mpi_launcher(args.mpirun, case.ranks) if case.ranks is not None else ()
            result = run.run_once(program, case.n, case.buckets, envs[second], phased, launcher)
            (case.single if second else case.parallel).append(result)
            bar.set_postfix_str(f"{case.label()} {modes[second]}", refresh=False)
            if result.problem:
                failed += 1
                bar.write(f"{TOOL}: {case.label()} {modes[second]}: FAILED: {result.problem}",
                          file=sys.stderr)
    return failed


def warn(lines, what):
    """Writes each line on standard error as a warning or a failure."""
    for line in lines:
        print(f"{TOOL}: {what}: {line}", file=sys.stderr)


def write_tables(args, staged, facts, rows, document):
    """Writes the CSV and the JSON and puts them in place: the results, before any figure."""
    staged.write("the CSV file", args.csv, lambda path: table.write_csv(rows, facts, path))
    staged.write("the JSON file", args.json, lambda path: table.write_json(document, path))
    staged.commit()


def write_figures(args, staged, made, page_of):
    """Draws the figures, writes the PNGs and the page, and puts them in place.

    made() gives (figures, notes); a figure that cannot be drawn or saved is
    named in the notes and the page and left out, and the rest are written.
    page_of(notes, svgs) gives the page's text. Returns the notes.
    """
    if args.no_plots and args.html is None:
        return []
    figures, notes = made()
    svgs = plots.stage_figures(staged, figures, args.plots, notes, pngs=not args.no_plots,
                               svgs=args.html is not None)
    if args.html is not None:
        staged.write("the page", args.html,
                     lambda path: page.write(path, page_of(notes, svgs)))
    staged.commit()
    return notes


def finish_outputs(staged, notes, problems):
    """Says what the figures left out, the failed checks, what could not be written and what was.

    Returns whether every output was written.
    """
    warn(notes, "plots")
    warn(problems, "check failed")
    return staged.say_outcome(TOOL)


# ---------------------------------------------------------------- the report

@dataclasses.dataclass
class Findings:
    """What a kind of report makes of its measured cases, before anything is written."""
    rows: list     # the table's rows, as the CSV and the JSON have them
    facts: dict    # the provenance
    closing: dict  # the kind's own entries of the JSON after the samples

    def entries(self):
        """The kind's own entries of the JSON, after the rows."""
        return {}


@dataclasses.dataclass
class SweepFindings(Findings):
    """A sweep's findings, with what its printing and its figures need besides."""
    names: list      # the parts every run timed, [] when none did
    models: list     # the cost models, one a size
    warnings: list   # the noise and efficiency warnings
    against: object  # the rows against --baseline, None without it
    phased: bool     # the runs are the phase-timed build's

    def entries(self):
        return {"models": self.models, "warnings": self.warnings}


@dataclasses.dataclass
class Said:
    """What a kind of report gives the page, once it has printed its tables."""
    sections: list   # the page's sections, (title, html)
    figures: object  # () -> (figures, notes), as write_figures takes it
    summary: list    # the page's summary lines
    warnings: list   # the page's warnings
    complete: bool   # every output the options ask for could be made


@dataclasses.dataclass
class Kind:
    """A sweep or a comparison: the parts of its own that report() asks for."""
    modes: tuple      # the names of a case's two lists of runs, as measure() takes them
    comparing: bool   # the two lists run two programs, not one with and without threads
    title: str        # the page's title
    programs: object  # measured_programs -> the two lists' (program, phased)
    findings: object  # (args, measured_programs, cases) -> Findings
    said: object      # (args, staged, cases, found) -> Said, having printed the tables


def report(args, measured_programs, staged, kind):
    """Measures, writes the CSV and the JSON, prints, draws the figures; returns the exit status.

    The outline of a sweep and of a comparison alike; kind gives each its own
    parts. The CSV and the JSON are in place before any figure is drawn.
    """
    cases = run.make_cases(args.sizes, args.per_bucket, args.buckets,
                           args.ranks if args.ranks is not None else (None,))
    failed = measure(cases, args, kind.programs(measured_programs), kind.modes, kind.comparing)
    found = kind.findings(args, measured_programs, cases)
    document = {"provenance": found.facts, "command": args.command,
                "columns": list(found.rows[0]), "rows": found.rows, **found.entries(),
                "samples": table.samples(cases, kind.modes), **found.closing}
    write_tables(args, staged, found.facts, found.rows, document)
    said = kind.said(args, staged, cases, found)
    notes = write_figures(
        args, staged, said.figures,
        lambda notes, svgs: page.render(kind.title, found.facts, args.command, said.warnings,
                                        said.sections, svgs, notes, said.summary))
    problems = stats.failures(cases, kind.modes)
    complete = finish_outputs(staged, notes, problems)
    return 1 if failed or not complete or problems or not said.complete else 0


def sweep_findings(args, measured_programs, cases):
    """A sweep's rows and facts, its cost models, its warnings and the rows against --baseline."""
    program, measured, phased = measured_programs[0]
    names = run.part_names_of(cases)
    rows = stats.summarize(cases, args.cores, args.wait_policy, args.repeats, names)
    runtime = next((r.phases.runtime for c in cases for r in c.parallel + c.single
                    if r.phases and r.phases.runtime), "")
    facts = provenance.provenance(
        [("wait_policy", f"OMP_WAIT_POLICY={args.wait_policy}"),
         ("mode", ", ".join(sorted({c.mode for c in cases}))), ("repeats", args.repeats)],
        program, measured, runtime, args.cores, args.cores_given)
    models = stats.cost_models(cases, rows)
    labels = [c.label() for c in cases]
    warnings_found = (stats.noise_warnings(rows, labels)
                      + stats.mode_shift_warnings(cases, args.noise_threshold)
                      + stats.efficiency_warnings(rows, cases))
    against, closing = None, {}
    if args.saved is not None:
        against = stats.compare_baseline(cases, args.saved[1], names, SWEEP_MODES,
                                         args.noise_threshold, BASELINE_SIDES)
        closing["baseline"] = {"file": text.escaped(args.baseline), "provenance": args.saved[0],
                               "rows": against}
    return SweepFindings(rows, facts, closing, names, models, warnings_found, against, phased)


def sweep_said(args, staged, cases, found):
    """Prints a sweep's tables, its cost model and its timeline; gives the page's parts."""
    rows, facts, names, models, against = (found.rows, found.facts, found.names, found.models,
                                           found.against)
    shown = ("cpu", "cores", "compiler", "openmp_runtime", "wait_policy", "commit", "build",
             "date", "repeats")
    print(", ".join(f"{k}: {facts[k]}" for k in shown))
    print(table.format_table(rows))
    sections = [("Results", page.html_table(rows, table.table_columns(rows)))]
    if names:
        print("\nparts, B threads: median wall time in ms")
        print(table.format_parts_table(rows, names))
        sections.append(("Where the time goes: each part's median wall time, B threads, ms",
                         page.html_table(table.parts_rows(rows, names),
                                         table.parts_columns(rows, names))))
    source = "--cores" if args.cores_given else "os.sched_getaffinity"
    if models:
        said = table.format_models(models, args.cores, source)
        print("\n" + said)
        sections.append(("Cost model", "<pre>" + page.escape(said) + "</pre>"))
    if against is not None:
        sections.append(said_against_baseline(args, against))
    drawn = timeline.report_timeline(cases, args.timeline) if found.phased else None
    timeline_notes = []
    if drawn is not None:
        print("\ntimeline of one run:\n" + "\n".join(timeline.words(drawn[0])))
        sections.append(timeline.report_section(args, staged, *drawn, timeline_notes))
    sys.stdout.flush()
    warn(found.warnings, "warning")
    if args.trace is not None and drawn is None:
        warn(["no run of the timeline's case has its threads' marks: no trace written"], "warning")
    points = {m["n"]: stats.model_points(cases, m["n"]) for m in models}

    summary = table.summary_lines(rows, models)
    if against:
        summary += [f"against the baseline, {line}" for line in verdict_lines(against,
                                                                              BASELINE_SIDES)]

    def figures():
        made, notes = plots.report_figures(list(rows[0]), rows, models, points)
        notes = timeline_notes + notes
        if against:
            more, more_notes = plots.comparison_figures(against, "baseline", BASELINE_SIDES)
            made.update(more)
            notes += more_notes
        return made, notes
    return Said(sections, figures, summary, found.warnings,
                complete=args.trace is None or drawn is not None)


def comparison_findings(args, measured_programs, cases):
    """Two builds' rows, B against A, and the facts of both sides."""
    (a, _, a_phased), (b, _, b_phased) = measured_programs
    names = run.part_names_of(cases) if a_phased and b_phased else []
    rows = stats.compare(cases, names, args.noise_threshold)
    runtimes = []
    for runs in ([r for c in cases for r in c.parallel], [r for c in cases for r in c.single]):
        runtimes.append(next((r.phases.runtime for r in runs if r.phases), ""))
    sides = [f"{path}: {provenance.compiler_of(path)}, "
             f"{provenance.openmp_runtime_of(path, runtime)}, build "
             f"{provenance.describe_build(provenance.build_stamp(path))}"
             for path, runtime in ((a, runtimes[0]), (b, runtimes[1]))]
    # The machine's facts, and each side's build in a line of its own.
    facts = provenance.escaped_facts({
        **provenance.machine_facts(args.cores, args.cores_given), "date": provenance.today(),
        "A": sides[0], "B": sides[1], "wait_policy": f"OMP_WAIT_POLICY={args.wait_policy}",
        "repeats": args.repeats, "noise_threshold": args.noise_threshold,
        "commit": provenance.source_commit(a) + " (A), " + provenance.source_commit(b) + " (B)"})
    return Findings(rows, facts, {})


def comparison_said(args, staged, cases, found):
    """Prints the two sides and the comparison's table; gives the page's parts."""
    rows, facts = found.rows, found.facts
    print(f"A: {facts['A']}\nB: {facts['B']}\n{facts['cores']}, {facts['wait_policy']}, "
          f"repeats {args.repeats}, {facts['date']}")
    print(table.format_comparison(rows, stats.describe_comparison))
    sys.stdout.flush()
    return Said([comparison_section("B against A", rows, COMPARISON_MODES)],
                lambda: plots.comparison_figures(rows),
                verdict_lines(rows, COMPARISON_MODES), [], complete=True)


# A sweep runs one program's measured build in both lists, the second with
# OMP_THREAD_LIMIT=1; a comparison runs A in the first and B in the second.
SWEEP = Kind(modes=SWEEP_MODES, comparing=False, title="vornikel_tasphrine scaling report",
             programs=lambda measured_programs: [measured_programs[0][1:]] * 2,
             findings=sweep_findings, said=sweep_said)
COMPARISON = Kind(modes=COMPARISON_MODES, comparing=True, title="vornikel_tasphrine: B against A",
                  programs=lambda measured_programs: [(p[0], p[2]) for p in measured_programs],
                  findings=comparison_findings, said=comparison_said)


def verdict_lines(rows, sides):
    """Each compared case's one line for its wall time, in hyperfine's form (describe_comparison)."""
    return [f"{table.comparison_label(r)}: {stats.describe_comparison(r, *sides)}"
            for r in rows if r["metric"] == "wall"]


def comparison_section(title, rows, sides):
    """A comparison on the page: each case's one line, then the table, and how p was read."""
    first, second = sides
    lines = "".join(f"<li>{page.escape(line)}</li>" for line in verdict_lines(rows, sides))
    said = (f"<p>Per case and metric: the median of {second} over the median of {first}, its "
            "95 % bootstrap interval, the two-sided Mann-Whitney p, and p_holm, p corrected "
            f"by Holm's method for the {len(rows)} comparisons made here; the verdict is a "
            "change only when p_holm &lt; 0.05 and the whole interval lies beyond the noise "
            "threshold.</p>")
    return (f"{title}: {len(rows)} comparisons",
            f"<ul>{lines}</ul>{said}" + page.html_table(
                rows, table.comparison_columns(rows, first, second),
                row_class=lambda r: r["verdict"]))


def said_against_baseline(args, rows):
    """Prints this sweep against the saved one, case by case; returns the page's section."""
    saved = args.saved[0]
    print(f"\nagainst the baseline {text.escaped(args.baseline)} ("
          + ", ".join(f"{k}: {saved[k]}" for k in ("date", "commit", "build") if k in saved)
          + "): then = the baseline's runs, now = this sweep's")
    if not rows:
        print("no case of this sweep is in the baseline")
        return ("Against the baseline", "<p>No case of this sweep is in the baseline.</p>")
    print(table.format_comparison(
        rows, lambda r: stats.describe_comparison(r, *BASELINE_SIDES), *BASELINE_SIDES))
    return comparison_section(f"Against the baseline {args.baseline} (then: its runs, now: "
                              "this sweep's)", rows, BASELINE_SIDES)


def show_warning(message, category, filename, lineno, file=None, line=None):
    """Prints a library's warning on one line, its control bytes escaped."""
    print(f"{TOOL}: warning: {text.escaped(str(message))}", file=sys.stderr)


def main(argv=None):
    """Checks the options, measures, reports; returns the exit status."""
    args = parse_args(sys.argv[1:] if argv is None else argv)
    try:
        measured = check_options(args)
        run.make_cases(args.sizes, args.per_bucket, args.buckets)
    except (UsageError, ValueError) as error:
        print(f"{TOOL}: {error}", file=sys.stderr)
        return 2
    global page, plots, timeline
    try:
        from scaling import page, plots, timeline
    except ImportError as missing:  # pragma: no cover - depends on the machine
        print(f"{TOOL}: {missing}: {NEEDS}", file=sys.stderr)
        return 2
    warnings.showwarning = show_warning
    started = time.monotonic()
    kind = COMPARISON if args.compare else SWEEP
    status = outputs.run_staged(TOOL, lambda staged: report(args, measured, staged, kind))
    if status < 128:
        print(f"{TOOL}: {time.monotonic() - started:.1f} s", file=sys.stderr)
    return status


if __name__ == "__main__":
    sys.exit(main())
