"""What a report's figures depend on: the machine, the build, the settings and the date."""

import datetime
import os
import platform
import re
import subprocess

from . import text


# The stamp the build writes into the program and its twins
# (cmake/build_stamp.cmake): a hash of the sources and flags, and the commit.
STAMP_RE = re.compile(rb"vt-build-stamp:([0-9a-f]{64}) commit:([0-9a-f]{12}(?:\+changes)?|unknown)")


def build_stamp(binary):
    """(hash, commit) of the build that made the binary, read from its stamp; None without one.

    The commit is HEAD's when it was built, with " + changes" when tracked
    files differed from it.
    """
    try:
        with open(binary, "rb") as f:
            found = STAMP_RE.search(f.read())
    except OSError:
        return None
    if found is None:
        return None
    return found.group(1).decode(), found.group(2).decode().replace("+changes", " + changes")


def describe_build(stamp):
    """A build as a line of the provenance: its hash's first 12 digits and its commit."""
    if stamp is None:
        return "unknown (no build stamp in the binary)"
    return f"{stamp[0][:12]} (sources and flags), commit {stamp[1]}"


def usable_cores():
    """The cores this process may run on (its CPU affinity), and the cores online."""
    return len(os.sched_getaffinity(0)), os.cpu_count() or 1


def first_match(path, pattern):
    """The first group of the first line of a text file matching the pattern, or ""."""
    try:
        with open(path, errors="replace") as f:
            for line in f:
                match = re.match(pattern, line)
                if match:
                    return match.group(1).strip()
    except OSError:
        pass
    return ""


def output_of(command, cwd=None):
    """The standard output of a command, stripped, or "" when it cannot run or fails."""
    try:
        proc = subprocess.run(command, cwd=cwd, capture_output=True, text=True, timeout=30)
    except (OSError, subprocess.SubprocessError):
        return ""
    return proc.stdout.strip() if proc.returncode == 0 else ""


def compiler_of(binary):
    """The compiler and version that built the binary, from its .comment section.

    A clang build's section holds the C runtime's GCC line as well, so clang's
    line wins when both are there.
    """
    comments = output_of(["readelf", "-p", ".comment", binary])
    if not comments:
        with open(binary, "rb") as f:
            comments = f.read().decode("latin-1")
    found = re.findall(r"((?:\w+ )?clang version [^\s\x00]+|GCC: \([^)]*\) [^\s\x00]+)", comments)
    clang = [c for c in found if "clang" in c]
    return (clang or found or ["unknown"])[0]


def openmp_runtime_of(binary, reported):
    """The OpenMP runtime: the one the phase-timed runs reported, else the library the binary needs."""
    if reported:
        return reported
    with open(binary, "rb") as f:
        data = f.read()
    for name in (b"libgomp.so", b"libomp.so", b"libiomp5.so"):
        if name in data:
            return name.decode().split(".")[0]
    return "unknown"


def source_commit(binary):
    """The git commit of the sources the binary was built from.

    The build's stamp in the binary says it; a binary without one is taken
    to come from the sources its CMake cache names as they are now, or from
    the repository holding this tool. "+ changes" marks uncommitted changes
    to tracked files.
    """
    stamp = build_stamp(binary)
    if stamp is not None and stamp[1] != "unknown":
        return stamp[1]
    home = first_match(os.path.join(os.path.dirname(binary), "CMakeCache.txt"),
                       r"CMAKE_HOME_DIRECTORY:INTERNAL=(.*)")
    root = home or os.path.dirname(os.path.abspath(__file__))
    commit = output_of(["git", "rev-parse", "--short=12", "HEAD"], cwd=root)
    if not commit:
        # No git on this machine (a fresh one whose clone came from elsewhere):
        # read HEAD from the repository itself; whether it has changes is then
        # not known.
        return head_commit_from_files(root) or "unknown"
    dirty = output_of(["git", "status", "--porcelain", "--untracked-files=no"], cwd=root)
    return commit + (" + changes" if dirty else "")


def head_commit_from_files(directory):
    """HEAD's commit, 12 hex digits, read from the .git folder at or above directory, or None."""
    directory = os.path.abspath(directory)
    while True:
        git_dir = os.path.join(directory, ".git")
        if os.path.isdir(git_dir):
            break
        parent = os.path.dirname(directory)
        if parent == directory:
            return None
        directory = parent
    try:
        with open(os.path.join(git_dir, "HEAD")) as f:
            head = f.read().strip()
        if head.startswith("ref: "):
            ref = head[len("ref: "):]
            ref_path = os.path.join(git_dir, ref)
            if os.path.exists(ref_path):
                with open(ref_path) as f:
                    head = f.read().strip()
            else:
                with open(os.path.join(git_dir, "packed-refs")) as f:
                    head = next((line.split()[0] for line in f
                                 if line.rstrip().endswith(" " + ref)), "")
    except OSError:
        return None
    return head[:12] if re.fullmatch(r"[0-9a-f]{40}", head) else None


def machine_facts(cores, cores_given):
    """The machine's facts as {key: value}: its cpu, the cores the figures assume, memory, kernel.

    cores is what the figures assume; cores_given says it came from --cores
    rather than from the process's affinity.
    """
    mem_kb = first_match("/proc/meminfo", r"MemTotal:\s*(\d+)")
    allowed, online = usable_cores()
    source = "--cores" if cores_given else "os.sched_getaffinity, the cores this process may use"
    return {
        "cpu": first_match("/proc/cpuinfo", r"model name\s*:(.*)") or platform.processor()
        or "unknown",
        "cores": f"{cores} ({source}; {allowed} in its affinity, {online} online)",
        "memory": f"{int(mem_kb) * 1024 / 1e9:.1f} GB" if mem_kb else "unknown",
        "kernel": f"{platform.system()} {platform.release()} {platform.machine()}",
    }


def today():
    """The date and time the figures were taken, in UTC, to the minute."""
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")


def escaped_facts(facts):
    """The facts as {key: text}, each value's control bytes escaped."""
    return {key: text.escaped(str(value)) for key, value in facts.items()}


def provenance(settings, program, measured, runtime, cores, cores_given):
    """The facts as {key: text}; settings is [(key, text)] of the run's own (mode, repeats, ...).

    The machine's (machine_facts), then the measured build's, the date and the
    settings.
    """
    build_type = first_match(os.path.join(os.path.dirname(measured), "CMakeCache.txt"),
                             r"CMAKE_BUILD_TYPE:\w+=(.*)")
    facts = machine_facts(cores, cores_given)
    facts.update({
        "compiler": compiler_of(measured) + (f", {build_type}" if build_type else ""),
        "openmp_runtime": openmp_runtime_of(measured, runtime),
        "commit": source_commit(measured),
        "date": today(),
        "program": program,
        "measured": measured + (" (phase-timed)" if measured != program else ""),
        "build": describe_build(build_stamp(measured)),
    })
    facts.update(settings)
    return escaped_facts(facts)
