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


def stop_sink(sink):
    """Closes the sink's standard input, its signal to stop, and waits for it a little."""
    sink.stdin.close()
    try:
        sink.wait(timeout=10)
    except subprocess.TimeoutExpired:
        sink.kill()
