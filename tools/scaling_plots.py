#!/usr/bin/python3
"""Draws the scaling report's plots, and its page, from its CSV file, without running anything.

  tools/scaling_plots.py scaling.csv [--plots PREFIX] [--html PAGE]

writes PREFIX-time.png, PREFIX-speedup.png, PREFIX-efficiency.png and, when
the CSV holds the phase-timed columns, PREFIX-breakdown.png; PREFIX defaults
to the CSV's name without .csv. Every plot carries the provenance from the
CSV's '# key: value' lines; error bars span the minimum to the maximum.

Exit status: 0 when every plot was drawn, 1 when one could not be written,
2 for a usage error: a CSV that is
missing or not the report's (text in a number's cell, a row longer or shorter
than the header, bytes that are not UTF-8 text), or an output directory that
does not exist.
"""

import argparse
import os
import shlex
import sys

try:
    from scaling import page, plots, table, text
except ImportError as missing:  # pragma: no cover - depends on the machine
    sys.exit(f"scaling_plots: {missing}: it needs python3-numpy, python3-scipy and "
             "python3-matplotlib (tools/install-packages tests)")

TOOL = "scaling_plots"


def writable_directory(path):
    """Whether the directory that path would be written in exists and is writable."""
    directory = os.path.dirname(os.path.abspath(path))
    return os.path.isdir(directory) and os.access(directory, os.W_OK | os.X_OK)


def main(argv=None):
    """Reads the options and the CSV, draws the plots; returns the exit status."""
    argv = sys.argv[1:] if argv is None else argv
    parser = argparse.ArgumentParser(prog=TOOL, description="Draw the scaling report's plots "
                                     "(and with --html its page) from its CSV file.")
    parser.add_argument("csv", help="the CSV file scaling_report.py wrote")
    parser.add_argument("--plots", default=None, metavar="PREFIX",
                        help="write PREFIX-time.png and the rest (default: the CSV's name "
                             "without .csv; a directory: that name inside it)")
    parser.add_argument("--html", default=None, metavar="PAGE", help="also write the page")
    args = parser.parse_args(argv)
    base = args.csv[:-4] if args.csv.endswith(".csv") and len(args.csv) > 4 else args.csv
    prefix = args.plots or base
    if args.plots and os.path.isdir(args.plots):
        prefix = os.path.join(args.plots, os.path.basename(base))
    try:
        for path in [prefix + "-time.png"] + ([args.html] if args.html else []):
            if not writable_directory(path):
                raise table.BadFile(f"cannot write {text.escaped(path)}: its directory is "
                                    "missing or not writable")
            if os.path.isdir(path):
                raise table.BadFile(f"cannot write {text.escaped(path)}: it is a directory")
        facts, columns, rows = table.read_csv(args.csv)
    except table.BadFile as error:
        print(f"{TOOL}: {error}", file=sys.stderr)
        return 2
    figures = plots.report_figures(facts, columns, rows)
    try:
        written = plots.save_png(figures, prefix)
        if args.html:
            svgs = {name: plots.svg_text(fig) for name, fig in figures.items()}
            command = shlex.join([sys.argv[0]] + list(argv))
            sections = [("Results", page.html_table(rows, table.table_columns(rows)))]
            page.write(args.html, page.render("vornikel_tasphrine scaling report", facts,
                                              command, [], sections, svgs))
            written.append(args.html)
    except OSError as error:
        name = text.escaped(str(error.filename)) if error.filename else "an output"
        print(f"{TOOL}: cannot write {name}: {error.strerror}", file=sys.stderr)
        return 1
    plots.close(figures)
    print(f"{TOOL}: wrote {', '.join(text.escaped(w) for w in written)}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
