"""The report as one self-contained HTML page: inline SVG plots, inline style, no network."""

import html

from . import table

STYLE = """
body { font: 14px/1.4 sans-serif; margin: 1.5em; color: #222; }
.wide { overflow-x: auto; }
table { border-collapse: collapse; margin: 0.5em 0 1.5em; font-size: 12px; }
th, td { border: 1px solid #ccc; padding: 2px 6px; text-align: right; }
th { background: #eee; }
td.text, th.key { text-align: left; }
pre { background: #f4f4f4; padding: 0.5em; white-space: pre-wrap; word-break: break-all; }
.warning { color: #8a4b00; }
.faster { color: #1a7f1a; font-weight: bold; }
.slower { color: #b00000; font-weight: bold; }
figure { margin: 1em 0; }
figure svg { max-width: 100%; height: auto; }
"""


def escape(value):
    """Any value as HTML text."""
    return html.escape(str(value), quote=True)


def html_table(rows, columns, row_class=None):
    """A table of rows for the (key, title, format) columns; text cells left-aligned."""
    header = "".join(f"<th>{escape(t)}</th>" for _, t, _ in columns)
    lines = ['<div class="wide"><table>', f"<tr>{header}</tr>"]
    for r in rows:
        klass = f' class="{escape(row_class(r))}"' if row_class else ""
        cells = []
        for key, _, fmt in columns:
            value = table.cell_text(r.get(key, ""), fmt)
            text_cell = fmt == "{}" and not isinstance(r.get(key), (int, float))
            cells.append(f'<td class="text">{escape(value)}</td>' if text_cell
                         else f"<td>{escape(value)}</td>")
        lines.append(f"<tr{klass}>" + "".join(cells) + "</tr>")
    return "\n".join(lines + ["</table></div>"])


def facts_table(facts):
    """The provenance as a two-column table."""
    rows = "\n".join(f'<tr><th class="key">{escape(k)}</th><td class="text">{escape(v)}</td></tr>'
                     for k, v in facts.items())
    return f"<table>\n{rows}\n</table>"


def section(title, body):
    """A titled part of the page."""
    return f"<h2>{escape(title)}</h2>\n{body}"


def figures_html(figures_svg):
    """Each plot as a figure holding its inline SVG."""
    return "\n".join(f'<figure id="plot-{escape(name)}">{svg}<figcaption>{escape(name)}'
                     "</figcaption></figure>" for name, svg in figures_svg.items())


def render(title, facts, command, warnings, sections, figures_svg, plot_notes=()):
    """The whole page: title, provenance, command, warnings, the given (title, html) sections, plots.

    plot_notes say what the plots leave out or could not draw. Every outside
    text is escaped here; sections' bodies come from html_table and its kin,
    which escape theirs.
    """
    warning_items = "".join(f'<li class="warning">{escape(w)}</li>' for w in warnings)
    parts = [
        "<!DOCTYPE html>",
        '<html lang="en"><head><meta charset="utf-8">',
        f"<title>{escape(title)}</title><style>{STYLE}</style></head><body>",
        f"<h1>{escape(title)}</h1>",
        section("Provenance", facts_table(facts)),
        section("Command", f"<pre>{escape(command)}</pre>"),
        section("Noise warnings",
                f"<ul>{warning_items}</ul>" if warnings else "<p>none: every case was steady</p>"),
    ]
    parts += [section(t, body) for t, body in sections]
    notes = "".join(f'<p class="warning">{escape(n)}</p>' for n in plot_notes)
    parts += [section("Plots", notes + figures_html(figures_svg)), "</body></html>"]
    return "\n".join(parts) + "\n"


def write(path, page_text):
    """Writes the page."""
    with open(path, "w", encoding="utf-8") as f:
        f.write(page_text)
