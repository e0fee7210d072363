#!/usr/bin/python3
"""FTP test peer: pyftpdlib with one user and modes that misbehave on purpose.

Prints "PORT <n>" on stdout once it listens; stops when stdin closes (its fixture is gone)
or on SIGTERM. Every command received goes to --log, one line each, the password masked.
"""

import argparse
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer

from peer_lifetime import end_with_parent

MODES = (
    "normal",
    "size-short",  # SIZE one byte less than the file
    "size-zero",  # SIZE 0
    "size-nonumber",  # "213 unknown"
    "size-error",  # "550 ..." for SIZE
    "silent-greeting",  # accepts the connection, never sends 220
    "silent-after-login",  # no reply to anything after a successful log-in
    "silent-on-size",  # no reply to SIZE
    "drop-data",  # closes the data connection halfway through RETR or STOR
)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--home", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--mode", choices=MODES, default="normal")
    parser.add_argument("--drop-after", type=int, default=32768, help="bytes a STOR gets before the drop")
    args = parser.parse_args()

    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
    log_file = open(args.log, "a", encoding="utf-8", buffering=1)
    mode = args.mode

    class DroppingDTP(DTPHandler):
        def _drop(self):
            self.transfer_finished = False
            self._resp = ("426 Data connection dropped; transfer aborted.", logging.info)
            self.close()

        def send(self, data):
            limit = max(1, os.fstat(self.file_obj.fileno()).st_size // 2)
            if self.tot_bytes_sent + len(data) > limit:
                data = data[: limit - self.tot_bytes_sent]
                sent = DTPHandler.send(self, data) if data else 0
                self._drop()
                return sent
            return DTPHandler.send(self, data)

        def handle_read(self):
            DTPHandler.handle_read(self)
            if self.tot_bytes_received >= args.drop_after and not self._closed:
                self._drop()

        handle_read_event = handle_read  # the base class binds its own reader to the event

    class PeerHandler(FTPHandler):
        use_sendfile = False
        permit_foreign_addresses = False

        def handle(self):
            if mode == "silent-greeting":
                return
            FTPHandler.handle(self)

        def pre_process_command(self, line, cmd, arg):
            shown = "PASS ****" if cmd == "PASS" else line
            log_file.write(shown + "\n")
            if mode == "silent-after-login" and self.authenticated:
                return
            if mode == "silent-on-size" and cmd == "SIZE":
                return
            FTPHandler.pre_process_command(self, line, cmd, arg)

        def ftp_SIZE(self, path):
            if mode == "size-error":
                self.respond("550 Could not get the file size.")
                return
            if mode == "size-nonumber":
                self.respond("213 unknown")
                return
            if mode in ("size-short", "size-zero") and self.fs.isfile(self.fs.realpath(path)):
                size = 0 if mode == "size-zero" else self.fs.getsize(path) - 1
                self.respond("213 %d" % size)
                return
            FTPHandler.ftp_SIZE(self, path)

    if mode == "drop-data":
        PeerHandler.dtp_handler = DroppingDTP

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.home, perm="elradfmwMT")
    PeerHandler.authorizer = authorizer
    PeerHandler.banner = "Test peer ready."
    PeerHandler.auth_failed_timeout = 0.2

    server = FTPServer(("127.0.0.1", args.port), PeerHandler)
    server.max_cons = 32

    end_with_parent()
    print("PORT %d" % server.address[1], flush=True)
    server.serve_forever(timeout=0.2)


if __name__ == "__main__":
    main()
