#!/usr/bin/env python3
"""Writes the ZIP fixtures of the updater's archive tests into the folder given:
  traversal.zip   "../x"                  absolute.zip   "/tmp/…/abs-x"
  symlink.zip     a symbolic link "link" -> "/etc/passwd"
  many.zip        1,001 small files       bomb.zip       one entry of 600 MiB of zeros
  nested.zip      only "bin/setup" (an installer) in a sub-folder
  two.zip         "b-installer" and "a-installer" (both scripts), "notes.txt", a folder
  backslash.zip   "a\\b"                  fifo.zip       a named pipe entry
"""
import os
import stat
import sys
import zipfile

out = sys.argv[1]
SCRIPT = b"#!/bin/sh\necho installed\n"


def write(name, entries):
    with zipfile.ZipFile(os.path.join(out, name), "w", zipfile.ZIP_DEFLATED) as z:
        for entry in entries:
            z.writestr(*entry)


def info(name, mode, data=b""):
    i = zipfile.ZipInfo(name)
    i.create_system = 3  # Unix: the mode sits in the external attributes
    i.external_attr = mode << 16
    return (i, data)


write("traversal.zip", [("../x", SCRIPT)])
write("absolute.zip", [(os.path.join(out, "abs-x"), SCRIPT)])
write("symlink.zip", [info("link", stat.S_IFLNK | 0o777, b"/etc/passwd")])
write("many.zip", [(f"f{i}", b"x") for i in range(1001)])
with zipfile.ZipFile(os.path.join(out, "bomb.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    with z.open("zeros", "w", force_zip64=True) as f:
        chunk = b"\0" * (1 << 20)
        for _ in range(600):
            f.write(chunk)
write("nested.zip", [("bin/", b""), ("bin/setup", SCRIPT)])
write("two.zip", [("b-installer", SCRIPT), ("a-installer", SCRIPT), ("notes.txt", b"notes"), ("docs/", b""),
                  ("docs/readme", b"read me")])
write("backslash.zip", [("a\\b", SCRIPT)])
write("fifo.zip", [info("pipe", stat.S_IFIFO | 0o644)])
