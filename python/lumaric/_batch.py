"""Conversions of many files: one task per file, on a Dask cluster or on
local processes.  Every task is idempotent: its output is written under a
temporary name and renamed into place when complete, and an output newer
than its input is left as it is, so that a task run again (after a lost
worker, or in a restarted run) does no harm and no work."""

import os
import tempfile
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


def _write_atomically(path, data):
    """data into path through a temporary file beside it, renamed over it
    when complete; a new file gets the mode the umask leaves."""
    folder = os.path.dirname(path) or "."
    os.makedirs(folder, exist_ok=True)
    fd, temp = tempfile.mkstemp(dir=folder, prefix="." + os.path.basename(path) + ".")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(temp, 0o666 & ~umask)
        os.replace(temp, path)
    except BaseException:
        os.unlink(temp)
        raise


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
