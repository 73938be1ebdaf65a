"""The names of the report's columns that are made of parts: a part's figures and a figure's spread.

Every module that writes such a column or reads one back asks here, so no
other code composes a name or takes one apart.
"""

# A part's columns, by what they hold: wall time with B threads, processor
# time with B threads, wall time with one thread.
PART_KINDS = {"wall": "_s", "cpu": "_cpu_s", "single": "_1t_s"}
PART_PREFIX = "part_"
# A median's column is followed by its runs' extremes, these suffixes on its name.
LOW, HIGH = "_min", "_max"


def part(name, kind="wall"):
    """The column of a part's figure: kind is "wall", "cpu" or "single" (PART_KINDS)."""
    return PART_PREFIX + name + PART_KINDS[kind]


def parts_in(columns):
    """The part names, in column order, of the columns that hold a part's B-thread wall time."""
    others = tuple(s for k, s in PART_KINDS.items() if k != "wall")
    wall = PART_KINDS["wall"]
    return [c[len(PART_PREFIX):-len(wall)] for c in columns
            if c.startswith(PART_PREFIX) and c.endswith(wall) and not c.endswith(others)]


def low(name):
    """The column of the fastest (smallest) run's value of a median's column."""
    return name + LOW


def high(name):
    """The column of the slowest (largest) run's value of a median's column."""
    return name + HIGH


def is_extreme(column):
    """Whether the column holds a median's extreme, not a figure of its own."""
    return column.endswith((LOW, HIGH))
