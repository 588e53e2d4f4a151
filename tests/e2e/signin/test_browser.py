#!/usr/bin/env python3
"""A stand-in for the desktop's web browser, registered as the default http/https handler in the
test's private XDG folders. It follows the sign-in redirects with curl the way a browser would:
redirects to the loopback receiver are followed; a redirect to a "vlq:" link is handed to the
program as a second launch, as the desktop's scheme handler would.

Environment (inherited from the program that opened the URL):
  VLQ_E2E_BROWSER_LOG   file that gets one line per step
  VLQ_E2E_BROWSER_MODE  "loopback" (default) or "deeplink" (drops the receiver's port first, so the
                        service answers with the vlq: link)
  VLQ_E2E_EXE           the program to start for a vlq: link
"""
import os
import re
import subprocess
import sys
import urllib.parse


def log(text):
    with open(os.environ["VLQ_E2E_BROWSER_LOG"], "a", encoding="utf-8") as f:
        f.write(text + "\n")


def fetch(url):
    """One GET without following redirects: (status, the Location header as sent)."""
    out = subprocess.run(["curl", "-sS", "-o", "/dev/null", "-D", "-", "--max-time", "20", url],
                         capture_output=True, text=True, timeout=30)
    if out.returncode != 0:
        raise RuntimeError(f"curl failed: {out.stderr.strip()}")
    lines = out.stdout.splitlines()
    status = int(lines[0].split()[1])
    location = ""
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "location":
            location = value.strip()
    return status, location


def main():
    url = sys.argv[1]
    log(f"open {url}")
    if os.environ.get("VLQ_E2E_BROWSER_MODE") == "deeplink":
        parts = urllib.parse.urlsplit(url)
        query = [(k, v) for k, v in urllib.parse.parse_qsl(parts.query) if k != "port"]
        url = urllib.parse.urlunsplit(parts._replace(query=urllib.parse.urlencode(query)))
    for _ in range(5):
        status, location = fetch(url)
        log(f"status {status} {re.sub(r'state=[^&]+', 'state=<state>', re.sub(r'code=[^&]+', 'code=<code>', location))}")
        if status not in (301, 302, 303, 307, 308) or not location:
            log(f"done {status}")
            return
        if location.startswith("vlq:"):
            out = subprocess.run([os.environ["VLQ_E2E_EXE"], location], stdin=subprocess.DEVNULL,
                                 capture_output=True, text=True, timeout=60)
            for line in (out.stdout + out.stderr).splitlines():
                log(f"second launch: {line}")
            log(f"handed link to the program: exit {out.returncode}")
            return
        url = location
    log("too many redirects")


if __name__ == "__main__":
    try:
        main()
    except Exception as e:  # the log is what the test reads
        log(f"error {e}")
