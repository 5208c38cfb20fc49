"""What the delivery benchmarks share: running a sender measured, and stopping a sink."""

import os
import subprocess
import sys
import time


def run_measured(argv, stdin=subprocess.DEVNULL):
    """Seconds and peak resident memory (bytes, largest process of the run); exits on a failure."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.perf_counter() - start
    err = proc.stderr.read()
    proc.stderr.close()
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit("%s failed (%d): %s" % (argv[0], proc.returncode, err.decode(errors="replace")))
    return seconds, usage.ru_maxrss * 1024


def meets_goals(medians, max_ratio, max_mib):
    """Prints mailsend's time against curl's and its peak memory against the goals; True when both are met.
    medians: name -> (median seconds, peak bytes), with "mailsend" and "base64 | curl"."""
    seconds, peak = medians["mailsend"]
    ratio = seconds / medians["base64 | curl"][0]
    fast = ratio <= max_ratio
    lean = peak <= max_mib * 2**20
    print("goal: mailsend at most %s x curl's time: %.2f, %s" % (max_ratio, ratio, "met" if fast else "MISSED"))
    print("goal: mailsend peak memory at most %d MiB: %.1f MiB, %s"
          % (max_mib, peak / 2**20, "met" if lean else "MISSED"))
    return fast and lean


def stop_sink(sink):
    """Closes the sink's standard input, its signal to stop, and waits for it a little."""
    sink.stdin.close()
    try:
        sink.wait(timeout=10)
    except subprocess.TimeoutExpired:
        sink.kill()
