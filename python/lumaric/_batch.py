"""Conversions of many files: one task per file, on a Dask cluster or on
local processes.  Every task is idempotent: its output is written under a
temporary name and renamed into place when complete, and an output newer
than its input is left as it is, so that a task run again (after a lost
worker, or in a restarted run) does no harm and no work."""

import os
import tempfile
import threading
from dataclasses import dataclass, field
from typing import List, Tuple

from . import _lumaric


@dataclass
class Summary:
    """What a batch run did: the inputs converted, the inputs skipped
    because their output was up to date, and each failed input with the
    program's message."""

    done: List[str] = field(default_factory=list)
    skipped: List[str] = field(default_factory=list)
    failed: List[Tuple[str, str]] = field(default_factory=list)

    def __str__(self):
        total = len(self.done) + len(self.skipped) + len(self.failed)
        lines = ["lumaric: %d inputs: %d done, %d up to date, %d failed"
                 % (total, len(self.done), len(self.skipped), len(self.failed))]
        return "\n".join(lines + [message for _, message in self.failed])


def output_name(infile, output_dir, suffix):
    """The output of infile under output_dir, as the program's --output-dir
    names it: the input's path made relative ("." dropped, ".." taking back
    the folder before it or dropped at the start, no root), its suffix
    replaced (or "-out" appended when that would not change the name)."""
    parts = []
    for part in os.fspath(infile).split("/"):
        if part == "..":
            if parts:
                parts.pop()
        elif part not in ("", "."):
            parts.append(part)
    rel = "/".join(parts) or os.fspath(infile)
    slash = rel.rfind("/")
    dot = rel.rfind(".")
    name = (rel[:dot] if dot > slash else rel) + suffix
    if name == rel:
        name = rel + "-out"
    return os.path.join(output_dir, name)


def _up_to_date(infile, outfile):
    try:
        return os.stat(outfile).st_mtime_ns > os.stat(infile).st_mtime_ns
    except OSError:
        return False


def _replace(temp, path):
    try:
        os.replace(temp, path)
    except BaseException:
        os.unlink(temp)
        raise


def _write_unnamed(folder, prefix, mode, data):
    """data in a file of folder that is given a name beginning with prefix
    only once it is complete, or None where the system or the file system
    makes no files without a name."""
    try:
        fd = os.open(folder, os.O_TMPFILE | os.O_WRONLY | os.O_CLOEXEC, mode)
    except (AttributeError, OSError):
        return None
    with os.fdopen(fd, "wb") as f:
        f.write(data)
        f.flush()
        temp = os.path.join(folder, prefix + "%d.%d" % (os.getpid(), threading.get_ident()))
        try:
            os.unlink(temp)  # left by a process of this number before
        except FileNotFoundError:
            pass
        try:  # the file's entry under /proc names it (a dir_fd makes link follow it)
            fds = os.open("/proc/self/fd", os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
            try:
                os.link(str(f.fileno()), temp, src_dir_fd=fds, follow_symlinks=True)
            finally:
                os.close(fds)
        except OSError:
            return None
    return temp


def _write_atomically(path, data):
    """data into path through a temporary file beside it, renamed over it
    when complete; a new file gets the mode the umask leaves.  The data are
    written into a file without a name where the system has them, named only
    once complete, so that a worker killed while it writes (SIGKILL cannot
    be caught) leaves nothing behind."""
    folder = os.path.dirname(path) or "."
    os.makedirs(folder, exist_ok=True)
    umask = os.umask(0)
    os.umask(umask)
    mode = 0o666 & ~umask
    prefix = "." + os.path.basename(path) + "."
    temp = _write_unnamed(folder, prefix, mode, data)
    if temp is None:
        fd, temp = tempfile.mkstemp(dir=folder, prefix=prefix)
        try:
            with os.fdopen(fd, "wb") as f:
                f.write(data)
            os.chmod(temp, mode)
        except BaseException:
            os.unlink(temp)
            raise
    _replace(temp, path)


def convert_file(infile, outfile, backend, options, update=True, name=None):
    """One task: infile converted into outfile (both absolute, for a worker
    in any folder), named name in messages.  ("done" | "skipped" |
    "failed", name, message)."""
    name = name or infile
    if update and _up_to_date(infile, outfile):
        return ("skipped", name, "")
    try:
        with open(infile, "rb") as f:
            data = f.read()
        _write_atomically(outfile, _lumaric.convert(data, backend, name, **options))
    except _lumaric.Error as e:
        return ("failed", name, str(e))
    except OSError as e:
        return ("failed", name, "lumaric: %s: %s" % (name, e.strerror))
    return ("done", name, "")


def batch(inputs, output_dir, backend="eps", client=None, update=True, retries=2, **options):
    """batch(inputs, output_dir, backend="eps", client=None, update=True,
    retries=2, **options) -> Summary

    Converts every input file into output_dir, mirroring the inputs' paths
    as lumaric --output-dir does, with the bytes the program writes for
    these options.  One task per file: on the dask.distributed client given
    (a LocalCluster's, or one connected to a scheduler's address), where a
    task lost with its worker runs again elsewhere and a task that raised is
    retried up to retries times; without a client, on local processes, one
    per core.  A damaged input is reported in the summary and the others
    are converted.  With update, an output newer than its input is kept and
    counted as skipped, so that a stopped run can simply be run again.
    """
    inputs = [os.fspath(i) for i in inputs]
    suffix = _lumaric.suffix(backend)
    outputs = [os.path.abspath(output_name(i, os.fspath(output_dir), suffix)) for i in inputs]
    n = len(inputs)
    args = ([os.path.abspath(i) for i in inputs], outputs, [backend] * n, [options] * n,
            [update] * n, inputs)
    if client is not None:
        futures = client.map(convert_file, *args, pure=False, retries=retries)
        results = client.gather(futures)
    else:
        from concurrent.futures import ProcessPoolExecutor

        cores = len(os.sched_getaffinity(0))
        chunk = max(1, n // (4 * cores))
        with ProcessPoolExecutor(cores) as pool:
            results = list(pool.map(convert_file, *args, chunksize=chunk))
    summary = Summary()
    for status, infile, message in results:
        if status == "done":
            summary.done.append(infile)
        elif status == "skipped":
            summary.skipped.append(infile)
        else:
            summary.failed.append((infile, message))
    return summary
