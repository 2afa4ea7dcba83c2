"""The pseudo-terminal loop the serial test peers share.

`serve` prints the device path of the far end on its first line, then hands
each frame read there (up to `separator`, decoded as ASCII) to `answer`, and
writes back what it returns unless that is None. Runs until standard input
closes.
"""
import os
import select
import sys
import time
import tty


def serve(separator, answer):
    master, slave = os.openpty()
    tty.setraw(slave)
    print(os.ttyname(slave), flush=True)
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
        while separator in buf:
            frame, buf = buf.split(separator, 1)
            reply = answer(frame.decode("ascii", "replace"))
            if reply is not None:
                os.write(master, reply.encode())
