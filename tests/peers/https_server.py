#!/usr/bin/python3
"""HTTPS test peer: http.server over TLS with a certificate made for this run.

Makes, in --dir, a CA ("ca.pem"), a server certificate for 127.0.0.1 and localhost signed by it,
and a second CA ("other-ca.pem") that signed nothing the peer presents. Every request goes to
--dir/requests.jsonl as one JSON object a line: method, path, headers (list of pairs) and the
raw body as hex. The endless mode sends a chunked body that never ends and, once the client has
gone away, writes to --dir/sent.txt how many body bytes it got into its socket. Prints "PORT <n>"
once it listens; stops when stdin closes or on SIGTERM.
"""

import argparse
import json
import os
import ssl
import subprocess
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from peer_lifetime import end_with_parent

REPLIES = {
    "one-line": (200, b"Notification sent."),
    "multi-line": (200, b"Thank you.\r\nYour upload was noted.\nSupport will be in touch.\r\n"),
    "empty": (200, b""),
    "status500": (500, b"Internal trouble.\r\n"),
    "slow": (200, b"Late reply."),
    "endless": (200, b""),
}


def openssl(*args, cwd):
    subprocess.run(("openssl",) + args, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_ca(name, cn, cwd):
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", name + ".key", "-out", name + ".pem", "-days", "2", "-subj", "/CN=" + cn,
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=cwd)


def make_certificates(folder):
    make_ca("ca", "Sendvault Test CA", folder)
    make_ca("other-ca", "Unknown Test CA", folder)
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1", cwd=folder)
    with open(os.path.join(folder, "server.ext"), "w") as ext:
        ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                  "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "server.pem", "-days", "2", "-extfile", "server.ext", cwd=folder)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--dir", required=True)
    parser.add_argument("--mode", choices=sorted(REPLIES), default="one-line")
    parser.add_argument("--delay-ms", type=int, default=3000, help="wait of the slow mode")
    args = parser.parse_args()

    make_certificates(args.dir)
    record = open(os.path.join(args.dir, "requests.jsonl"), "a", encoding="ascii", buffering=1)
    lock = threading.Lock()
    status, reply = REPLIES[args.mode]
    with open(os.path.join(args.dir, "reply.bin"), "wb") as reply_file:
        reply_file.write(reply)

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *_):
            pass

        def handle_any(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            entry = {"method": self.command, "path": self.path,
                     "headers": [[k, v] for k, v in self.headers.items()], "body_hex": body.hex()}
            with lock:
                record.write(json.dumps(entry) + "\n")
            if args.mode == "slow":
                time.sleep(args.delay_ms / 1000.0)
            if args.mode == "endless":
                self.send_endless()
                return
            try:
                self.send_response(status)
                self.send_header("Content-Type", "text/html; charset=UTF-8")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)
            except OSError:
                pass  # the client gave up waiting

        def send_endless(self):
            chunk = b"Still more text of a reply that never ends.\r\n" * 1400
            framed = b"%X\r\n%s\r\n" % (len(chunk), chunk)
            sent = 0
            try:
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=UTF-8")
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                while True:
                    self.wfile.write(framed)
                    sent += len(chunk)
            except OSError:
                pass
            self.close_connection = True
            with open(os.path.join(args.dir, "sent.tmp"), "w") as out:
                out.write("%d\n" % sent)
            os.replace(os.path.join(args.dir, "sent.tmp"), os.path.join(args.dir, "sent.txt"))

        do_POST = handle_any
        do_GET = handle_any

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(args.dir, "server.pem"), os.path.join(args.dir, "server.key"))
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    server.socket = context.wrap_socket(server.socket, server_side=True)

    end_with_parent()
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever(poll_interval=0.2)


if __name__ == "__main__":
    main()
