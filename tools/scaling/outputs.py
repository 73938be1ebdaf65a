"""The files a tool reads and writes: one table of them, checked for collisions, written whole or not at all.

Every output is written to a temporary name beside it and renamed into place
only when all of them are ready (commit), with signals held off during the
renames, so that an interrupt leaves either none of them or all of them. An
output that is a device or a pipe (/dev/null, /dev/stdout) is written to
directly: a rename would replace it.
"""

import os
import signal
import stat
import subprocess
import sys
import tempfile

from . import text

# The signals that end a run: each is turned into Interrupted, so that the
# child is ended and the temporary files removed on the way out.
ENDING_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def without_suffix(path, suffix):
    """The path without its suffix when it has that one, else the path itself."""
    return path[:-len(suffix)] if path.endswith(suffix) and len(path) > len(suffix) else path


# The name that outputs named after the CSV take when the CSV is a device or a
# pipe (/dev/stdout, a shell's <(...)): a name beside such a file would land
# in /dev or /proc.
DEFAULT_BASE = "scaling"


def named_after(csv_path):
    """The CSV's name without .csv, the base of the outputs named after it (DEFAULT_BASE for a
    device or a pipe)."""
    return DEFAULT_BASE if is_special(csv_path) else without_suffix(csv_path, ".csv")


def plots_prefix(csv_path, prefix):
    """The plots' path prefix: as given, inside it when it names a directory, else named after
    the CSV."""
    base = named_after(csv_path)
    if prefix is None:
        return base
    if os.path.isdir(prefix):
        return os.path.join(prefix, os.path.basename(base))
    return prefix


class Collision(Exception):
    """Two outputs on one path, or an output on an input; a usage error."""


class Interrupted(BaseException):
    """A signal ended the run; signum says which (a BaseException, as KeyboardInterrupt is,
    so that no handler of errors takes it for one)."""

    def __init__(self, signum):
        super().__init__(signal.Signals(signum).name)
        self.signum = signum


def raise_interrupted(signum, _frame):
    """A signal handler: ends what runs by raising Interrupted."""
    raise Interrupted(signum)


def catch_ending_signals():
    """From now on SIGINT, SIGTERM and SIGHUP raise Interrupted in the main thread.

    A signal that this process was started with ignored (nohup's SIGHUP, a
    shell's SIGINT for a background job) stays ignored.
    """
    for signum in ENDING_SIGNALS:
        if signal.getsignal(signum) != signal.SIG_IGN:
            signal.signal(signum, raise_interrupted)


def identity(path):
    """What names one file: its device and inode when it exists, else its resolved path."""
    try:
        found = os.stat(path)
        return ("inode", found.st_dev, found.st_ino)
    except OSError:
        return ("path", os.path.realpath(path))


def is_plot_of(path, prefix):
    """Whether path is one of the plots PREFIX-<name>.png, after resolving both directories."""
    folder, name = os.path.split(os.path.realpath(path))
    prefix_folder, prefix_name = os.path.split(os.path.realpath(prefix + "-x.png"))
    prefix_name = prefix_name[:-len("x.png")]
    return folder == prefix_folder and name.startswith(prefix_name) and name.endswith(".png")


def check_paths(outputs, inputs, plot_prefix=None):
    """Raises Collision when two outputs name one file, or an output names an input.

    outputs and inputs are [(what, path)], None paths left out; plot_prefix,
    when plots are written, stands for every PREFIX-<name>.png, so any other
    output or input that would be one of them collides with it.
    """
    outputs = [(what, path) for what, path in outputs if path is not None]
    inputs = [(what, path) for what, path in inputs if path is not None]
    seen = {}
    for what, path in outputs:
        key = identity(path)
        if key in seen:
            raise Collision(f"{seen[key]} and {what} are one file: {text.escaped(path)}")
        seen[key] = what
    for what, path in inputs:
        key = identity(path)
        if key in seen:
            raise Collision(f"{seen[key]} would overwrite {what}: {text.escaped(path)}")
    if plot_prefix is not None:
        for what, path in outputs + inputs:
            if is_plot_of(path, plot_prefix):
                verb = "is" if (what, path) in outputs else "would overwrite"
                raise Collision(f"the plots {text.escaped(plot_prefix)}-*.png: one {verb} "
                                f"{what} {text.escaped(path)}")


def is_special(path):
    """Whether path exists and is not a regular file (a device, a pipe): written in place."""
    try:
        return not stat.S_ISREG(os.stat(path).st_mode)
    except OSError:
        return False


def why_unwritable(path):
    """Why path cannot be written as an output, or None: a directory, or (for a path written
    through a temporary name beside it) a directory to write in that is missing or not writable.

    A device or a pipe is written in place, so it needs write permission of
    its own, not its directory's.
    """
    if os.path.isdir(path):
        return "it is a directory"
    if is_special(path):
        return None if os.access(path, os.W_OK) else "it is not writable"
    directory = os.path.dirname(path) or "."
    if not os.path.isdir(directory) or not os.access(directory, os.W_OK | os.X_OK):
        return f"{text.escaped(directory)} is not a writable directory"
    return None


def file_mode():
    """The mode a new file gets under this process's umask."""
    mask = os.umask(0)
    os.umask(mask)
    return 0o666 & ~mask


class Staged:
    """Outputs written under temporary names, renamed into place together by commit().

    stage(path) gives the name to write path's content to; commit() renames
    every staged file to its own name and returns the names; discard() removes
    what was staged and not committed. committed holds the names renamed so
    far, for a message after an interrupt; failures what write() could not.
    """

    def __init__(self):
        self.pending = []      # (temporary, final, what)
        self.committed = []
        self.failures = []     # one line for each output that could not be written

    def write(self, what, path, write):
        """Stages path and calls write(name) to fill it; False, with the failure said, if it fails.

        what names the output in the message ("the CSV file"); an output that
        cannot be written (a full disk, a figure matplotlib cannot draw) is
        dropped and the others go on.
        """
        try:
            write(self.stage(path, what))
            return True
        except Exception as error:  # an OSError, or a plotting library's own
            self.drop(path)
            reason = error.strerror if isinstance(error, OSError) and error.strerror else error
            self.failures.append(f"cannot write {what} {text.escaped(path)}: "
                                 f"{text.escaped(str(reason))}")
            return False

    def stage(self, path, what="an output"):
        """The temporary name to write path to (path itself for a device or a pipe)."""
        if is_special(path):
            self.pending.append((path, path, what))
            return path
        folder, name = os.path.split(os.path.abspath(path))
        # Held off from the file's creation until it is listed, so that an
        # interrupt cannot leave a temporary file that discard() misses.
        held = signal.pthread_sigmask(signal.SIG_BLOCK, ENDING_SIGNALS)
        try:
            handle, temporary = tempfile.mkstemp(prefix=f".{name}.", suffix=".part", dir=folder)
            self.pending.append((temporary, path, what))
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, held)
        os.close(handle)
        os.chmod(temporary, file_mode())
        return temporary

    def drop(self, path):
        """Forgets a staged output that could not be written, removing its temporary file."""
        for entry in list(self.pending):
            temporary, final, _ = entry
            if final == path:
                self.pending.remove(entry)
                if temporary != final:
                    remove_quietly(temporary)

    def commit(self):
        """Renames every staged file into place, with the ending signals held; returns the names.

        A rename that fails is a failure, said as write() says one; the others go on.
        """
        held = signal.pthread_sigmask(signal.SIG_BLOCK, ENDING_SIGNALS)
        try:
            while self.pending:
                temporary, final, what = self.pending.pop(0)
                try:
                    if temporary != final:
                        os.replace(temporary, final)
                    self.committed.append(final)
                except OSError as error:  # a directory of that name, say
                    remove_quietly(temporary)
                    self.failures.append(f"cannot write {what} {text.escaped(final)}: "
                                         f"{error.strerror}")
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, held)
        return list(self.committed)

    def discard(self):
        """Removes every staged file not yet committed."""
        for temporary, final, _ in self.pending:
            if temporary != final:
                remove_quietly(temporary)
        self.pending = []

    def say_outcome(self, tool):
        """Says on standard error what could not be written and what was; returns whether
        every output was written."""
        for failure in self.failures:
            print(f"{tool}: {failure}", file=sys.stderr)
        written = ", ".join(text.escaped(path) for path in self.committed) or "nothing"
        print(f"{tool}: wrote {written}", file=sys.stderr)
        return not self.failures


def remove_quietly(path):
    """Removes a file, ignoring that it is already gone."""
    try:
        os.unlink(path)
    except OSError:
        pass


# Seconds a child has after SIGTERM to end itself and what it started
# (mpirun ends its ranks, which Open MPI puts in process groups of their own)
# before its group is killed.
GRACE_SECONDS = 5


def end_process_group(proc):
    """Ends a child started in a process group of its own, with all it started there, and reaps it.

    SIGTERM first, so that a launcher can end what it started elsewhere;
    SIGKILL to the group if the child outlives GRACE_SECONDS. A second
    interrupt meanwhile waits until the child is gone.
    """
    held = signal.pthread_sigmask(signal.SIG_BLOCK, ENDING_SIGNALS)
    try:
        stop_group(proc)
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, held)


def stop_group(proc):
    """end_process_group's work: SIGTERM, the grace period, then SIGKILL to the group."""
    for signum in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(proc.pid, signum)
        except OSError:
            pass
        try:
            proc.wait(timeout=GRACE_SECONDS)
            break
        except subprocess.TimeoutExpired:
            continue
    try:
        os.killpg(proc.pid, signal.SIGKILL)  # what the child started and left behind
    except OSError:
        pass
    proc.wait()


def interrupted_message(signum, committed):
    """What an interrupt leaves: nothing, or exactly the files already in place."""
    name = signal.Signals(signum).name
    if not committed:
        return f"interrupted ({name}); nothing written"
    return f"interrupted ({name}); wrote only " + ", ".join(text.escaped(p) for p in committed)


def run_staged(tool, work):
    """Runs work(staged) on a new Staged with the ending signals caught, and
    returns its status. When a signal ends it, says what was written and
    returns 128 + the signal; either way nothing staged is left behind."""
    staged = Staged()
    catch_ending_signals()
    try:
        return work(staged)
    except Interrupted as interrupt:
        print(f"{tool}: {interrupted_message(interrupt.signum, staged.committed)}", file=sys.stderr)
        return 128 + interrupt.signum
    finally:
        staged.discard()
