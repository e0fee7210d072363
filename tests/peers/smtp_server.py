#!/usr/bin/python3
"""SMTP test peer: aiosmtpd with a certificate made for this run, recording each message it accepts.

Modes: "starttls" offers and requires STARTTLS; "tls" speaks TLS from the first byte; "plain" offers
no TLS at all; "refuse" is "starttls" that refuses every recipient. With --user and --password it
requires AUTH with them. Makes, in --dir, "ca.pem" (the CA that signed the server's certificate for
127.0.0.1 and localhost). Each accepted message N (from 1) is written to --dir as N.eml (the bytes
received), N.env (lines "from <addr>", "to <addr>", "tls yes|no", "auth <user>|-") and N.txt (the
body, decoded). Prints "PORT <n>" once it listens; stops when stdin closes or on SIGTERM.
"""

import argparse
import asyncio
import email
import email.policy
import os
import ssl
import threading
import warnings

from aiosmtpd.smtp import SMTP, AuthResult

from https_server import make_certificates
from peer_lifetime import end_with_parent


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--dir", required=True)
    parser.add_argument("--mode", choices=("starttls", "tls", "plain", "refuse"), default="starttls")
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    args = parser.parse_args()
    warnings.simplefilter("ignore", DeprecationWarning)  # aiosmtpd's own, on every AUTH

    make_certificates(args.dir)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(args.dir, "server.pem"), os.path.join(args.dir, "server.key"))
    lock = threading.Lock()
    count = [0]

    class Handler:
        async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
            if args.mode == "refuse":
                return "550 5.1.1 Mailbox unavailable"
            envelope.rcpt_tos.append(address)
            return "250 OK"

        async def handle_DATA(self, server, session, envelope):
            raw = envelope.original_content
            message = email.message_from_bytes(raw, policy=email.policy.default)
            body = message.get_content() if not message.is_multipart() else ""
            tls = args.mode == "tls" or session.ssl is not None
            user = getattr(session.auth_data, "login", None) if session.authenticated else None
            with lock:
                count[0] += 1
                stem = os.path.join(args.dir, str(count[0]))
                with open(stem + ".eml", "wb") as f:
                    f.write(raw)
                with open(stem + ".txt", "w", encoding="utf-8", newline="") as f:
                    f.write(body)
                lines = ["from " + envelope.mail_from] + ["to " + r for r in envelope.rcpt_tos]
                lines += ["tls " + ("yes" if tls else "no"), "auth " + (user.decode() if user else "-")]
                # Written last: a reader that sees N.env finds the other two complete.
                with open(stem + ".env.part", "w", encoding="utf-8") as f:
                    f.write("\n".join(lines) + "\n")
                os.rename(stem + ".env.part", stem + ".env")
            return "250 Message accepted"

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = auth_data.login == args.user.encode() and auth_data.password == args.password.encode()
        return AuthResult(success=ok, handled=False, auth_data=auth_data)

    def factory():
        options = dict(hostname="localhost", auth_required=bool(args.user))
        if args.user:
            options["authenticator"] = authenticator
        if args.mode in ("starttls", "refuse"):
            options.update(tls_context=context, require_starttls=True)
        if args.mode == "tls":
            options["auth_require_tls"] = False  # the whole connection is TLS already
        return SMTP(Handler(), **options)

    loop = asyncio.new_event_loop()
    server = loop.run_until_complete(
        loop.create_server(factory, "127.0.0.1", args.port, ssl=context if args.mode == "tls" else None))
    end_with_parent()
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
    loop.run_forever()


if __name__ == "__main__":
    main()
