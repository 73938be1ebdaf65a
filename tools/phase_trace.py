#!/usr/bin/python3
"""One run of vornikel_tasphrine_phases as a timeline: a trace file, a PNG, the figures in words.

Reads the phase-timed build's JSON line (the last line of standard error that
is one) from a file or standard input, and writes the run in the trace-event
JSON format that Perfetto (ui.perfetto.dev, offline too) and Chrome's
about://tracing open: the parts on the main thread's row, then a row a thread
with its start delay, each bucket and its wait.

  echo 10000000 | build/vornikel_tasphrine_phases 2000 2>&1 >/dev/null |
      tools/phase_trace.py --output b2000.trace.json --png b2000.png

Exit status: 0 when written, 1 when an output cannot be written, 2 for a
usage error or an input without a phase line that has the threads' marks.
"""

import argparse
import errno
import os
import sys

TOOL = "phase_trace"


def parse_args(argv):
    """The options; argparse exits with status 2 on any it cannot use."""
    parser = argparse.ArgumentParser(
        prog=TOOL, description="Write one phase-timed run as a trace-event file, and optionally "
                               "its timeline as a PNG, with the figures in words.")
    parser.add_argument("line", nargs="?", default="-",
                        help="a file holding the run's standard error (default: standard input)")
    parser.add_argument("-o", "--output", default="trace.json",
                        help="the trace file to write (default: %(default)s)")
    parser.add_argument("--png", default=None, metavar="FILE", help="also draw the timeline here")
    args = parser.parse_args(argv)
    return args


def main(argv=None):
    """Reads the line, writes the trace and the PNG; returns the exit status."""
    args = parse_args(sys.argv[1:] if argv is None else argv)
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from scaling import NEEDS
    try:
        from scaling import outputs, text, trace
    except ImportError as missing:  # pragma: no cover - depends on the machine
        print(f"{TOOL}: {missing}: {NEEDS}", file=sys.stderr)
        return 2
    try:
        outputs.check_paths([("--output", args.output), ("--png", args.png)],
                            [("the input", None if args.line == "-" else args.line)])
    except outputs.Collision as collision:
        print(f"{TOOL}: {collision}; name another file", file=sys.stderr)
        return 2
    try:
        if args.line == "-" and sys.stdin is None:
            raise OSError(errno.EBADF, os.strerror(errno.EBADF))  # started with it closed
        if args.line == "-":
            data = sys.stdin.buffer.read()
        else:
            with open(args.line, "rb") as f:
                data = f.read()
        timeline = trace.timeline_of(trace.last_phase_line(data.decode("utf-8", "replace")))
    except OSError as error:
        name = "standard input" if args.line == "-" else text.escaped(args.line)
        print(f"{TOOL}: cannot read {name}: {error.strerror}", file=sys.stderr)
        return 2
    except trace.NoMarks as missing:
        print(f"{TOOL}: {missing}", file=sys.stderr)
        return 2
    try:
        from scaling import plots, timeline as drawing
    except ImportError as missing:  # pragma: no cover - depends on the machine
        print(f"{TOOL}: {missing}: {NEEDS}", file=sys.stderr)
        return 2
    # Each output is written whole or not at all, as the report's are.
    staged = outputs.Staged()
    document = trace.trace_document(timeline)
    staged.write("the trace file", args.output, lambda path: trace.write_json(document, path))
    if args.png is not None:
        fig = drawing.figure(timeline)
        staged.write("the timeline plot", args.png, lambda path: plots.save_png(fig, path))
    staged.commit()
    staged.discard()
    for failure in staged.failures:
        print(f"{TOOL}: {failure}", file=sys.stderr)
    print("\n".join(drawing.words(timeline)))
    return 1 if staged.failures else 0


if __name__ == "__main__":
    sys.exit(main())
