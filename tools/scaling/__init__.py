"""The scaling report of vornikel_tasphrine, one job a module.

run         runs the program, checks every listing it prints, reads its phase line
stats       medians and spreads, two builds compared, the cost model
table       the text tables, the CSV and JSON files, and reading a CSV back
plots       the plots, drawn with matplotlib
page        the self-contained HTML page
provenance  the machine, the build, the settings and the date the figures depend on
outputs     the files read and written: collisions refused, each written whole or not at all
text        outside text made safe to print
trace       one run's parts and threads' marks on a timeline, and as a trace-event file
timeline    the timeline drawn, and its figures in words
columns     the names of the columns made of parts: a part's figures, a figure's spread
"""

# The packages the tools need beyond Python's own, for every message that
# says so; this module imports none of them, so it can say it without them.
NEEDS = ("it needs python3-numpy, python3-scipy, python3-matplotlib and python3-tqdm "
         "(tools/install-packages tests)")
