"""Outside text made safe to print: every control byte becomes a visible escape."""

import re

# C0 controls, DEL and the C1 controls: a terminal may act on any of them.
# Then the marks that reorder the text around them (bidirectional overrides
# and isolates) and the separators that break its line: a terminal shows
# their text in another order or on another line than it is.
_REORDERING = "\u061c\u200e\u200f\u2028\u2029\u202a-\u202e\u2066-\u2069"
_CONTROL = re.compile(f"[\x00-\x08\x0b-\x1f\x7f-\x9f{_REORDERING}]")
_CONTROL_OR_NEWLINE = re.compile(f"[\x00-\x1f\x7f-\x9f{_REORDERING}]")


def _escape(match):
    """A matched character as \\xNN, or \\uNNNN past the first 256."""
    code = ord(match.group())
    return f"\\x{code:02x}" if code < 0x100 else f"\\u{code:04x}"


def escaped(text, keep_newlines=False):
    """The text with control characters as \\xNN or \\uNNNN (newlines, tabs kept if keep_newlines)."""
    pattern = _CONTROL if keep_newlines else _CONTROL_OR_NEWLINE
    return pattern.sub(_escape, text)


def from_bytes(data, keep_newlines=False):
    """Bytes from a process or a file as escaped text; bytes that are not UTF-8 become \\xNN."""
    return escaped(data.decode("utf-8", errors="backslashreplace"), keep_newlines)
