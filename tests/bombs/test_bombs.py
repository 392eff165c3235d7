"""The bomb corpus (scripts/make_bombs.py) through both programs with their
default options, in an address space of 2 GB: every file is refused with a
message or traced, and no run is killed.  Run with the system interpreter:

    LUMARIC_BIN=... GREYFOLD_BIN=... test_bombs.py [SIDE]"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
MAKE = os.path.join(HERE, "..", "..", "scripts", "make_bombs.py")
LIMIT = 2 << 30


def main():
    side = sys.argv[1] if len(sys.argv) > 1 else "8000"
    failures = 0
    with tempfile.TemporaryDirectory() as d:
        subprocess.run([sys.executable, MAKE, d, side], check=True)
        for name in sorted(os.listdir(d)):
            for prog in [os.environ["LUMARIC_BIN"], os.environ["GREYFOLD_BIN"]]:
                label = os.path.basename(prog)
                r = subprocess.run(["prlimit", "--as=%d" % LIMIT, prog, os.path.join(d, name)],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd=d)
                err = r.stderr.decode(errors="replace")
                ok = r.returncode == 0 or (r.returncode == 2 and err.startswith(label + ": ")
                                           and err.endswith("\n"))
                print("%-28s %-8s exit %4d  %s" % (name, label, r.returncode,
                                                    err.strip().splitlines()[-1][:100] if err else ""))
                if not ok:
                    failures += 1
                    print("  FAILED: neither traced nor refused with a message")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
