"""lumaric.batch on a Dask LocalCluster of 4 workers and on local
processes: 200 files give the bytes of the program's serial run, damaged
files are reported with the program's message while the rest is done, a
run again does nothing, a worker killed mid-run loses nothing, and one
killed while it writes an output leaves neither a part of it nor a
temporary file."""
import io
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

import numpy as np
from PIL import Image
from distributed import Client, LocalCluster

import lumaric

BIN = os.environ["LUMARIC_BIN"]


def drawing(seed, size=48):
    """Blocks at random places: a bilevel picture of size x size pixels."""
    rng = np.random.default_rng(seed)
    a = np.zeros((size, size), bool)
    for _ in range(6):
        y, x = rng.integers(0, size - 8, 2)
        h, w = rng.integers(3, 12, 2)
        a[y:y + h, x:x + w] = ~a[y:y + h, x:x + w]
    return a


def encode(a, kind):
    """The picture as a PBM, or as a grey PNG or JPEG."""
    if kind == "pbm":
        h, w = a.shape
        return b"P4\n%d %d\n" % (w, h) + np.packbits(a, axis=1).tobytes()
    out = io.BytesIO()
    Image.fromarray(np.where(a, 0, 255).astype(np.uint8)).save(out, kind)
    return out.getvalue()


class Batch(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cluster = LocalCluster(n_workers=4, threads_per_worker=1, processes=True,
                                   dashboard_address=None)
        cls.client = Client(cls.cluster)

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.cluster.close()

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.cwd = os.getcwd()
        os.chdir(self.dir)

    def tearDown(self):
        os.chdir(self.cwd)
        shutil.rmtree(self.dir)

    def make(self, n, size=48, damaged=()):
        """n files in a tree of folders, PBM, PNG and JPEG in turn; those
        numbered in damaged are cut short."""
        names = []
        for i in range(n):
            kind = ("pbm", "png", "jpeg")[i % 3]
            name = "in/%d/%03d.%s" % (i % 7, i, kind)
            data = encode(drawing(i, size), kind)
            if i in damaged:
                data = data[:len(data) // 2] if kind != "pbm" else b"P4\n48 48\n"
            os.makedirs(os.path.dirname(name), exist_ok=True)
            with open(name, "wb") as f:
                f.write(data)
            names.append(name)
        return names

    def serial(self, names, backend, *args):
        """The program's run over the names, one after another, into ref/."""
        r = subprocess.run([BIN, "-b", backend, "--keep-going", "--output-dir", "ref", *args,
                            "--"] + names, capture_output=True)
        return r.stderr.decode(), r.returncode

    def assert_same_tree(self, names, suffix):
        for name in names:
            out = lumaric._batch.output_name(name, "", suffix)
            ref = os.path.join("ref", out)
            if os.path.exists(ref):
                with open(ref, "rb") as a, open(os.path.join("out", out), "rb") as b:
                    self.assertEqual(a.read(), b.read(), out)
            else:
                self.assertFalse(os.path.exists(os.path.join("out", out)), out)
        hidden = [f for _, _, files in os.walk("out") for f in files if f.startswith(".")]
        self.assertEqual(hidden, [], "temporary files are left")

    def test_cluster_gives_the_serial_bytes_and_reports_damaged_files(self):
        damaged = {5, 100, 151}
        names = self.make(200, damaged=damaged)
        err, status = self.serial(names, "svg", "--opaque")
        self.assertEqual(status, 2)
        s = lumaric.batch(names, "out", backend="svg", client=self.client, opaque=True)
        self.assertEqual(len(s.done), 197)
        self.assertEqual(sorted(n for n, _ in s.failed), sorted(names[i] for i in damaged))
        for name, message in s.failed:  # the program's own message
            self.assertIn(message + "\n", err)
        self.assert_same_tree(names, ".svg")
        # run again: every output is up to date, the damaged ones fail again
        s = lumaric.batch(names, "out", backend="svg", client=self.client, opaque=True)
        self.assertEqual((len(s.done), len(s.skipped), len(s.failed)), (0, 197, 3))
        self.assertIn("lumaric: 200 inputs: 0 done, 197 up to date, 3 failed\n", str(s) + "\n")

    def test_a_worker_killed_mid_run_loses_nothing(self):
        names = self.make(200, size=400)
        self.serial(names, "pdf")
        pids = list(self.client.run(os.getpid).values())
        done = threading.Event()
        killed_after = []

        def kill_one():
            # once the run is under way, a worker dies without warning
            while not done.is_set():
                n = sum(len(f) for _, _, f in os.walk("out"))
                if n >= 20:
                    os.kill(pids[0], signal.SIGKILL)
                    killed_after.append(n)
                    return
                time.sleep(0.002)

        killer = threading.Thread(target=kill_one)
        killer.start()
        try:
            s = lumaric.batch(names, "out", backend="pdf", client=self.client)
        finally:
            done.set()
            killer.join()
        # the tasks of the lost worker ran again; those whose output it had
        # already written found it up to date
        self.assertEqual((len(s.done) + len(s.skipped), s.failed), (200, []))
        self.assertEqual(len(killed_after), 1, "the run ended before a worker was killed")
        self.assertLess(killed_after[0], 150)
        self.assert_same_tree(names, ".pdf")

    def test_a_write_killed_midway_leaves_the_old_output(self):
        # SIGKILL cannot be caught: the output being written has no name yet
        os.makedirs("out")
        with open("out/a.svg", "wb") as f:
            f.write(b"old")
        pid = os.fork()
        if pid == 0:
            real = os.fdopen

            class Dying:  # writes half of the data, then the process dies
                def __init__(self, f):
                    self.f = f

                def __enter__(self):
                    return self

                def __exit__(self, *exc):
                    self.f.close()

                def write(self, data):
                    self.f.write(data[:len(data) // 2])
                    self.f.flush()
                    os.kill(os.getpid(), signal.SIGKILL)

            os.fdopen = lambda fd, *a, **k: Dying(real(fd, *a, **k))
            lumaric._batch._write_atomically(os.path.abspath("out/a.svg"), b"new" * 1000)
            os._exit(0)
        _, status = os.waitpid(pid, 0)
        self.assertTrue(os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGKILL)
        self.assertEqual(os.listdir("out"), ["a.svg"])
        with open("out/a.svg", "rb") as f:
            self.assertEqual(f.read(), b"old")

    def test_local_processes_without_a_client(self):
        names = self.make(12, damaged={4})
        self.serial(names, "geojson")
        s = lumaric.batch(names, "out", backend="geojson")
        self.assertEqual((len(s.done), [n for n, _ in s.failed]), (11, [names[4]]))
        self.assert_same_tree(names, ".json")


if __name__ == "__main__":
    unittest.main()
