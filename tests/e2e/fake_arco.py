#!/usr/bin/env python3
"""A GS-232A rotator controller on a pseudo-terminal, for the page tests.

Prints the device path of the far end on its first line, answers "C" with
the heading "+0<ddd>" (123 at start; "M<ddd>" moves it there at once) and
echoes every command it reads on standard output as "got <command>". Runs
until standard input closes.
"""
from pty_peer import serve


def main():
    heading = 123

    def answer(line):
        nonlocal heading
        text = line.strip()
        if not text:
            return None
        print(f"got {text}", flush=True)
        if text == "C":
            return f"+0{heading:03d}\r"
        if text.startswith("M") and text[1:].isdigit():
            heading = int(text[1:]) % 360
        return None

    serve(b"\r", answer)


if __name__ == "__main__":
    main()
