#!/usr/bin/env python3
"""A GS-232A rotator controller on a pseudo-terminal, for the page tests.

Prints the device path of the far end on its first line, answers "C" with
the heading "+0<ddd>" (123 at start; "M<ddd>" moves it there at once) and
echoes every command it reads on standard output as "got <command>". Runs
until standard input closes.
"""
import os
import select
import sys
import time
import tty


def main():
    master, slave = os.openpty()
    tty.setraw(slave)
    print(os.ttyname(slave), flush=True)
    heading = 123
    buf = b""
    while True:
        ready, _, _ = select.select([master, sys.stdin], [], [])
        if sys.stdin in ready and not sys.stdin.buffer.read1(4096):
            return
        if master not in ready:
            continue
        try:
            buf += os.read(master, 4096)
        except OSError:
            time.sleep(0.01)  # nobody on the far end yet
            continue
        while b"\r" in buf:
            line, buf = buf.split(b"\r", 1)
            text = line.decode("ascii", "replace").strip()
            if not text:
                continue
            print(f"got {text}", flush=True)
            if text == "C":
                os.write(master, f"+0{heading:03d}\r".encode())
            elif text.startswith("M") and text[1:].isdigit():
                heading = int(text[1:]) % 360


if __name__ == "__main__":
    main()
