#!/usr/bin/python3
"""Draws the scaling report's plots, and its page, from its CSV file, without running anything.

  tools/scaling_plots.py scaling.csv [--plots PREFIX] [--html PAGE]

writes PREFIX-time.png, PREFIX-speedup.png, PREFIX-efficiency.png and, when
the CSV holds the phase-timed columns, PREFIX-breakdown.png; PREFIX defaults
to the CSV's name without .csv (scaling when the CSV is a device or a
pipe, such as <(...)). The page carries the provenance from the
CSV's '# key: value' lines (the plots do not); error bars span the minimum to
the maximum.

Exit status: 0 when every plot was drawn, 1 when one could not be drawn or
written (it is named; the others are written), 2 for a usage error: a CSV
that is missing or not a sweep's (text in a number's cell, a row longer or
shorter than the header, bytes that are not UTF-8 text, a comparison's CSV),
an output directory that does not exist, or an output on the CSV or on
another output.
"""

import argparse
import shlex
import sys
import warnings

from scaling import NEEDS

try:
    from scaling import outputs, page, plots, table, text
except ImportError as missing:  # pragma: no cover - depends on the machine
    sys.exit(f"scaling_plots: {missing}: {NEEDS}")

TOOL = "scaling_plots"


def check_outputs(csv_path, prefix, html):
    """Raises BadFile unless every output can be written and none lands on another or the CSV."""
    for what, path in [("the plots", prefix + "-time.png")] + ([("the page", html)] if html else []):
        reason = outputs.why_unwritable(path)
        if reason is not None:
            raise table.BadFile(f"cannot write {what} {text.escaped(path)}: {reason}")
    try:
        outputs.check_paths([("--html", html)], [("the CSV", csv_path)], prefix)
    except outputs.Collision as collision:
        raise table.BadFile(f"{collision}; name another file")


def main(argv=None):
    """Reads the options and the CSV, draws the plots; returns the exit status."""
    argv = sys.argv[1:] if argv is None else argv
    parser = argparse.ArgumentParser(prog=TOOL, description="Draw the scaling report's plots "
                                     "(and with --html its page) from its CSV file.")
    parser.add_argument("csv", help="the CSV file scaling_report.py wrote")
    parser.add_argument("--plots", default=None, metavar="PREFIX",
                        help="write PREFIX-time.png and the rest (default: the CSV's name "
                             "without .csv, scaling for a device or a pipe; a directory: "
                             "that name inside it)")
    parser.add_argument("--html", default=None, metavar="PAGE", help="also write the page")
    args = parser.parse_args(argv)
    prefix = outputs.plots_prefix(args.csv, args.plots or None)
    try:
        check_outputs(args.csv, prefix, args.html)
        facts, columns, rows = table.read_csv(args.csv)
    except table.BadFile as error:
        print(f"{TOOL}: {error}", file=sys.stderr)
        return 2
    warnings.showwarning = lambda message, *_rest, **_named: print(
        f"{TOOL}: warning: {text.escaped(str(message))}", file=sys.stderr)

    def draw(staged):
        figures, notes = plots.report_figures(columns, rows)
        svgs = plots.stage_figures(staged, figures, prefix, notes, svgs=bool(args.html))
        if args.html:
            command = shlex.join([sys.argv[0]] + list(argv))
            sections = [("Results", page.html_table(rows, table.table_columns(rows)))]
            staged.write("the page", args.html, lambda path: page.write(path, page.render(
                "vornikel_tasphrine scaling report", facts, command, [], sections, svgs, notes)))
        staged.commit()
        for line in notes:
            print(f"{TOOL}: {line}", file=sys.stderr)
        return 0 if staged.say_outcome(TOOL) else 1

    return outputs.run_staged(TOOL, draw)


if __name__ == "__main__":
    sys.exit(main())
