"""Outside text made safe to print: every control byte becomes a visible escape."""

import re

# C0 controls, DEL and the C1 controls: a terminal may act on any of them.
_CONTROL = re.compile("[\x00-\x08\x0b-\x1f\x7f-\x9f]")
_CONTROL_OR_NEWLINE = re.compile("[\x00-\x1f\x7f-\x9f]")


def escaped(text, keep_newlines=False):
    """The text with control characters as \\xNN (newlines and tabs kept when keep_newlines)."""
    pattern = _CONTROL if keep_newlines else _CONTROL_OR_NEWLINE
    return pattern.sub(lambda m: f"\\x{ord(m.group()):02x}", text)


def from_bytes(data, keep_newlines=False):
    """Bytes from a process or a file as escaped text; bytes that are not UTF-8 become \\xNN."""
    return escaped(data.decode("utf-8", errors="backslashreplace"), keep_newlines)
