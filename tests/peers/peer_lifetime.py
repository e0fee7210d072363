"""How a test peer ends: on SIGTERM, or when the process that started it closes the peer's stdin
(also when that process dies), so no peer outlives its test."""

import os
import signal
import sys
import threading


def end_with_parent():
    def stop(*_):
        os._exit(0)

    def watch_stdin():
        try:
            while sys.stdin.buffer.read(4096):
                pass
        finally:
            os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    threading.Thread(target=watch_stdin, daemon=True).start()
