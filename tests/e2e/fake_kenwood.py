#!/usr/bin/env python3
"""A TS-2000 on a pseudo-terminal, for the page tests and the benchmark.

Prints the device path of the far end on its first line, then answers the
Kenwood text CAT frames it reads there ("ID;", "IF;", "FR;", "FT;", "FA;")
and keeps the frequency and mode (--freq, --mode at start) that
"FA<11 digits>;" and "MD<d>;" set,
each answer after --delay-ms. "TX;" and "RX;" key and release it. Every frame set is echoed on standard output
as "set <frame>". Runs until standard input closes.
"""
import argparse
import time

from pty_peer import serve


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--freq", type=int, default=14_074_000)
    ap.add_argument("--delay-ms", type=int, default=0)
    ap.add_argument("--mode", default="2", choices=list("123456789"))
    args = ap.parse_args()

    freq, mode = args.freq, args.mode  # 2: USB, 3: CW

    def answer(text):
        nonlocal freq, mode
        reply = None
        if text == "ID":
            reply = "ID019;"
        elif text == "IF":
            reply = f"IF{freq:011d}0000+00000000000{mode}0000000;"
        elif text == "FR":
            reply = "FR0;"
        elif text == "FT":
            reply = "FT0;"
        elif text == "FA":
            reply = f"FA{freq:011d};"
        elif text.startswith("FA") and text[2:].isdigit():
            freq = int(text[2:])
            print(f"set {text};", flush=True)
        elif text in ("TX", "RX"):
            print(f"set {text};", flush=True)
        elif text.startswith("MD") and len(text) == 3:
            mode = text[2]
            print(f"set {text};", flush=True)
        if reply is not None and args.delay_ms:
            time.sleep(args.delay_ms / 1000)
        return reply

    serve(b";", answer)


if __name__ == "__main__":
    main()
