"""One run of the phase-timed build on a timeline, and that timeline as a trace-event file.

The JSON line's parts follow each other from start_ns; its region_ns and
thread_marks give, for each thread of the team, when it entered the region,
when each of its buckets ended (each begins where the one before it ended)
and when its block was done, and when the calling thread left the region's
closing barrier. A thread waits from its block's end to that departure.

The trace is the trace-event JSON format (the "JSON Array/Object Format" that
Perfetto and Chrome's trace viewer open): one process, the main thread's row
with the run and its parts, then one row a thread of the team with its time
in the region, its start delay, each bucket and its wait, all as complete
("X") events in microseconds from the process's start.
"""

import json
from dataclasses import dataclass

# The trace's rows: the parts on the main thread's own, the team's after it.
MAIN_ROW = 0
PROCESS_ID = 1
# The trace's categories, one a state; a viewer can filter by them.
CATEGORY_PART = "part"
CATEGORY_REGION = "region"
CATEGORY_START = "start delay"
CATEGORY_BUCKET = "bucket"
CATEGORY_WAIT = "wait"


class NoMarks(ValueError):
    """A phase line without the marks a timeline needs (an older build, or no region timed)."""


@dataclass
class ThreadMarks:
    """One thread's marks in ns: its buckets, its start, each bucket's end, its finish.

    bucket_end_ns is empty where the build marked the block alone (very many
    buckets); the block then is one span.
    """
    thread: int
    first_bucket: int
    buckets: int
    start_ns: int
    bucket_end_ns: list
    finish_ns: int

    def bucket_spans(self):
        """(name, begin ns, end ns) of each of its buckets in order, or of its block when unmarked."""
        if len(self.bucket_end_ns) != self.buckets:
            return [(self.buckets_named(), self.start_ns, self.finish_ns)] if self.buckets else []
        begins = [self.start_ns] + self.bucket_end_ns[:-1]
        return [(f"bucket {self.first_bucket + k}", begin, end)
                for k, (begin, end) in enumerate(zip(begins, self.bucket_end_ns))]

    def bucket_lengths_ns(self):
        """Each bucket's time in ns; [] when only the block was marked."""
        if len(self.bucket_end_ns) != self.buckets:
            return []
        return [end - begin for _, begin, end in self.bucket_spans()]

    def buckets_named(self):
        """Its buckets as people count them: 'bucket 4' or 'buckets 4-7'."""
        if self.buckets == 0:
            return "no bucket"
        last = self.first_bucket + self.buckets - 1
        return f"bucket {last}" if self.buckets == 1 else f"buckets {self.first_bucket}-{last}"


@dataclass
class Timeline:
    """One run: its case, its parts as (name, begin ns, end ns), the region and the team's marks."""
    b: int
    n: int
    runtime: str
    start_ns: int
    end_ns: int
    parts: list
    request_ns: int
    left_ns: int
    threads: list

    def region_ns(self):
        """The region's length: from its request to the calling thread's departure."""
        return self.left_ns - self.request_ns


def _integer(value, what):
    """value when it is a JSON integer, else NoMarks naming what."""
    if not isinstance(value, int) or isinstance(value, bool):
        raise NoMarks(f"the phase line's {what} is not an integer")
    return value


def timeline_of(record):
    """The Timeline of one parsed phase line (a dict); raises NoMarks when it lacks the marks."""
    if not isinstance(record, dict) or not record.get("thread_marks"):
        raise NoMarks("the phase line has no thread marks")
    region = record.get("region_ns")
    if not isinstance(region, list) or len(region) != 2:
        raise NoMarks("the phase line has no region_ns")
    start_ns = _integer(record.get("start_ns"), "start_ns")
    parts, at = [], start_ns
    for part in record.get("parts") or []:
        try:
            # %.9f of whole ns: rounding gives back the ns exactly.
            name, length = str(part["name"]), round(float(part["wall_s"]) * 1e9)
        except (KeyError, TypeError, ValueError, OverflowError):
            raise NoMarks("the phase line has a part without a name or a wall time")
        parts.append((name, at, at + length))
        at += length
    threads = []
    for mark in record["thread_marks"]:
        if not isinstance(mark, dict):
            raise NoMarks("a thread's marks are not an object")
        ends = [_integer(v, "bucket_end_ns") for v in mark.get("bucket_end_ns") or []]
        threads.append(ThreadMarks(_integer(mark.get("thread"), "thread"),
                                   _integer(mark.get("first_bucket"), "first_bucket"),
                                   _integer(mark.get("buckets"), "buckets"),
                                   _integer(mark.get("start_ns"), "start_ns"), ends,
                                   _integer(mark.get("finish_ns"), "finish_ns")))
    end_ns = _integer(record.get("end_ns"), "end_ns")
    request_ns, left_ns = _integer(region[0], "region_ns"), _integer(region[1], "region_ns")
    _in_order([start_ns, end_ns], "start_ns and end_ns")
    _in_order([request_ns, left_ns], "region_ns")
    for t in threads:
        _in_order([t.start_ns, *t.bucket_end_ns, t.finish_ns], f"thread {t.thread}'s marks")
    return Timeline(_integer(record.get("b"), "b"), _integer(record.get("n"), "n"),
                    str(record.get("runtime", "")), start_ns, end_ns, parts,
                    request_ns, left_ns, threads)


def _in_order(marks, what):
    """Raises NoMarks naming what unless the marks never go back in time: a line whose clock
    readings do not follow each other would draw spans of negative length."""
    if any(later < earlier for earlier, later in zip(marks, marks[1:])):
        raise NoMarks(f"the phase line's {what} go back in time")


def last_phase_line(text_value):
    """The last line of text that is a phase record, parsed; NoMarks when there is none."""
    for line in reversed(text_value.splitlines()):
        try:
            record = json.loads(line)
        except (ValueError, RecursionError):  # not JSON, or nested past what the parser takes
            continue
        if isinstance(record, dict) and record.get("vt_phases") == 1:
            return record
    raise NoMarks("no phase line (a JSON line with \"vt_phases\": 1) in the input")


# ---------------------------------------------------------------- the trace

def _us(ns, origin_ns):
    """ns on the run's clock as microseconds from origin_ns, as the trace wants them."""
    return round((ns - origin_ns) / 1000, 3)


def _span(name, category, row, begin_ns, end_ns, origin_ns, args=None):
    """One complete event."""
    event = {"name": name, "cat": category, "ph": "X", "pid": PROCESS_ID, "tid": row,
             "ts": _us(begin_ns, origin_ns), "dur": round((end_ns - begin_ns) / 1000, 3)}
    if args:
        event["args"] = args
    return event


def _name_row(row, name, order):
    """The metadata events that name a row and fix its place."""
    return [{"name": "thread_name", "ph": "M", "pid": PROCESS_ID, "tid": row,
             "args": {"name": name}},
            {"name": "thread_sort_index", "ph": "M", "pid": PROCESS_ID, "tid": row,
             "args": {"sort_index": order}}]


def trace_document(timeline, label=""):
    """The timeline as a trace-event JSON object (a dict ready for json.dump).

    Times are microseconds from the process's start; each row's events nest:
    the run holds the parts on the main thread's row, and on each thread's row
    its time in the region holds its start delay, its buckets and its wait.
    """
    origin = timeline.start_ns
    title = label or f"vornikel_tasphrine_phases B={timeline.b} N={timeline.n}"
    events = [{"name": "process_name", "ph": "M", "pid": PROCESS_ID,
               "args": {"name": title}}]
    events += _name_row(MAIN_ROW, "main thread: the run's parts", 0)
    events.append(_span("run", CATEGORY_PART, MAIN_ROW, timeline.start_ns, timeline.end_ns, origin,
                        {"b": timeline.b, "n": timeline.n, "team": len(timeline.threads),
                         "runtime": timeline.runtime}))
    events += [_span(name, CATEGORY_PART, MAIN_ROW, begin, end, origin)
               for name, begin, end in timeline.parts]
    for t in timeline.threads:
        row = t.thread + 1
        events += _name_row(row, f"thread {t.thread}: {t.buckets_named()}", row)
        events.append(_span("in the region", CATEGORY_REGION, row, timeline.request_ns,
                            timeline.left_ns, origin, {"thread": t.thread}))
        events.append(_span("start delay", CATEGORY_START, row, timeline.request_ns, t.start_ns,
                            origin))
        events += [_span(name, CATEGORY_BUCKET, row, begin, end, origin)
                   for name, begin, end in t.bucket_spans()]
        events.append(_span("wait", CATEGORY_WAIT, row, t.finish_ns, timeline.left_ns, origin))
    return {"traceEvents": events, "displayTimeUnit": "ms",
            "otherData": {"b": timeline.b, "n": timeline.n, "runtime": timeline.runtime,
                          "start_ns": timeline.start_ns}}


def write_json(document, path):
    """Writes the trace to path, compactly (a run of many buckets has many events)."""
    with open(path, "w", encoding="utf-8") as f:
        json.dump(document, f, separators=(",", ":"))
