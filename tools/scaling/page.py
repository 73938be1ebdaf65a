"""The report as one self-contained HTML page: inline SVG plots, inline style, no network."""

import html

from . import table

STYLE = """
body { font: 14px/1.4 sans-serif; margin: 1.5em; color: #222; }
.wide { overflow-x: auto; max-width: 100%; }
table { border-collapse: collapse; margin: 0.5em 0 1.5em; font-size: 12px; }
th, td { border: 1px solid #ccc; padding: 2px 6px; text-align: right; }
th { background: #eee; }
td.text, th.key { text-align: left; }
pre { background: #f4f4f4; padding: 0.5em; white-space: pre-wrap; overflow-wrap: break-word; }
.warning { color: #8a4b00; }
.faster { color: #1a7f1a; font-weight: bold; }
.slower { color: #b00000; font-weight: bold; }
figure { margin: 1em 0; }
figure svg { max-width: 100%; height: auto; }
figcaption { font-size: 13px; color: #444; max-width: 60em; }
.summary li { margin: 0.2em 0; }
details summary { cursor: pointer; }
"""

# What each plot shows, by its name (a plot on several pages, name-2 and on,
# has its first page's caption).
CAPTIONS = {
    "time": "Median wall time of the whole run against B, with B threads and with one "
            "thread, per size; the bars span each case's fastest to slowest run.",
    "speedup": "Speedup (one-thread wall time over B-thread wall time, the same B buckets) "
               "against B, with the ideal min(B, cores) and, with the parts, the parallel "
               "region's own speedup and Amdahl's prediction.",
    "efficiency": "Efficiency, the speedup over min(B, cores), against B: 1 is ideal.",
    "breakdown": "Where the time goes at each B: each part's share of the median wall time "
                 "(left), and Total waktu split into set-up, bucket work and the team's idle "
                 "time (right).",
    "model": "Total waktu of every B-thread run against B with the fitted cost model "
             "a N^2/B + c B + d, the model's least B and the cores (left), and each run's "
             "relative residual from the model (right).",
    "comparison": "Each metric's ratio of medians, B over A, with its 95 % bootstrap "
                  "interval: green faster, red slower, blue no change.",
    "baseline": "Each metric's ratio of medians, now over the baseline's, with its 95 % "
                "bootstrap interval: green faster, red slower, blue no change.",
}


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


def caption(name):
    """What the plot of this name shows, in a sentence."""
    base, _, number = name.rpartition("-")
    if not (base and number.isdigit()):
        base, number = name, ""
    said = CAPTIONS.get(base, name)
    return f"{said} (page {number})" if number else said


def figures_html(figures_svg):
    """Each plot as a figure holding its inline SVG, its caption saying what it shows."""
    return "\n".join(f'<figure id="plot-{escape(name)}">{svg}<figcaption>{escape(caption(name))}'
                     "</figcaption></figure>" for name, svg in figures_svg.items())


def warnings_html(warnings):
    """The noise warnings folded under their count, or a line saying there were none."""
    if not warnings:
        return "<p>none: every case was steady</p>"
    items = "".join(f'<li class="warning">{escape(w)}</li>' for w in warnings)
    count = f"{len(warnings)} warning" + ("s" if len(warnings) > 1 else "")
    return f'<details><summary class="warning">{count}: open to read</summary><ul>{items}</ul>' \
        "</details>"


def render(title, facts, command, warnings, sections, figures_svg, plot_notes=(), summary=()):
    """The whole page: the summary's lines, the warnings, the given (title, html) sections, plots.

    Then the provenance and the command, once for the whole page. plot_notes
    say what the plots leave out or could not draw. Every outside text is
    escaped here; sections' bodies come from html_table and its kin, which
    escape theirs.
    """
    parts = [
        "<!DOCTYPE html>",
        '<html lang="en"><head><meta charset="utf-8">',
        f"<title>{escape(title)}</title><style>{STYLE}</style></head><body>",
        f"<h1>{escape(title)}</h1>",
    ]
    if summary:
        items = "".join(f"<li>{escape(line)}</li>" for line in summary)
        parts.append(section("Summary", f'<ul class="summary">{items}</ul>'))
    parts.append(section("Noise warnings", warnings_html(warnings)))
    parts += [section(t, body) for t, body in sections]
    notes = "".join(f'<p class="warning">{escape(n)}</p>' for n in plot_notes)
    parts += [section("Plots", notes + figures_html(figures_svg)),
              section("Provenance", facts_table(facts)),
              section("Command", f"<pre>{escape(command)}</pre>"), "</body></html>"]
    return "\n".join(parts) + "\n"


def write(path, page_text):
    """Writes the page."""
    with open(path, "w", encoding="utf-8") as f:
        f.write(page_text)
