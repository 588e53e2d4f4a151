"""The demo port's lock, on a free port of its own (never the demo service's): a test waits for
the turn of another test that holds the lock, however long that takes, and a port held by a
program that is not one of our tests fails the test with that reason (not a skip that CTest would
count as passed)."""
import fcntl
import os
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CHILD = f"""
import sys
sys.path.insert(0, {os.path.join(HERE, '..')!r})
from vlq_e2e import DemoPortLock
with DemoPortLock(port=int(sys.argv[1]), deadline_s=1):
    print("got the port", flush=True)
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run_child(port):
    return subprocess.Popen([sys.executable, "-c", CHILD, str(port)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)


def main():
    failures = []

    # Another of our tests holds the lock (and the port) for longer than the child's deadline:
    # the child waits its turn and then runs.
    port = free_port()
    with open(f"/tmp/vlq-demo-port-{port}.lock", "w") as lock, socket.socket() as busy:
        fcntl.flock(lock, fcntl.LOCK_EX)
        busy.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        busy.bind(("127.0.0.1", port))
        busy.listen()
        child = run_child(port)
        time.sleep(3)
        if child.poll() is not None:
            failures.append(f"a test gave up while another held the lock: {child.communicate()}")
        busy.close()
        fcntl.flock(lock, fcntl.LOCK_UN)
        out, err = child.communicate(timeout=60)
        if child.returncode != 0 or "got the port" not in out:
            failures.append(f"after its turn: code {child.returncode}, {out!r} {err!r}")
    os.unlink(f"/tmp/vlq-demo-port-{port}.lock")

    # A program that is not one of our tests holds the port: the test fails, with the reason.
    port = free_port()
    with socket.socket() as foreign:
        foreign.bind(("127.0.0.1", port))
        foreign.listen()
        child = run_child(port)
        out, err = child.communicate(timeout=60)
    if child.returncode in (0, 77) or "got the port" in out:
        failures.append(f"a taken port did not fail the test: code {child.returncode}, {out!r}")
    if f"FAIL: 127.0.0.1:{port} is taken by another program" not in err:
        failures.append(f"no reason given: {out!r} {err!r}")
    os.unlink(f"/tmp/vlq-demo-port-{port}.lock")

    if failures:
        for f in failures:
            print(f"FAIL: {f}", file=sys.stderr)
        sys.exit(1)
    print("port lock: ok")


if __name__ == "__main__":
    main()
