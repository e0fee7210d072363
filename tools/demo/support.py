#!/usr/bin/python3
"""The demo's part of the maker's support staff, over FTP to the demo's local server.

  support.py play --port N --user U --config CONFIG --data DATA --change NAME
      Takes the newest uploaded "*_CB5DB*.zip" from the server, makes the "repaired" archive (the
      data folder's files and the configuration folder's "DBConfig.config" at the top level, where
      Fetchvault routes them back; the file NAME changed) and puts it on the server as
      "<repair code>.zip". Prints the repair code, nothing else, on stdout.
  support.py upload --port N --user U --name NAME FILE...
      Packs the files as Sendvault stores them (full paths without the leading "/") into
      "<NAME>_CB5DB<time>.zip" and puts it on the server: the stand-in for the wizard when the
      demo runs without windows.
  support.py notifications REQUESTS_JSONL
      Prints each notification the HTTPS service received, its form fields decoded, the web
      password masked.
  support.py mails FOLDER
      Prints each error report the demo's SMTP mailbox received: envelope, headers and text.

The FTP password comes from the environment (CB5_DEMO_FTP_PASSWORD), never from the arguments.
"""

import argparse
import datetime
import ftplib
import io
import json
import os
import posixpath
import secrets
import string
import sys
import urllib.parse
import zipfile

REPAIR_MARK = "Repaired by Tarnwell support"


def say(text):
    sys.stderr.write(text + "\n")


def connect(args):
    ftp = ftplib.FTP()
    ftp.connect("127.0.0.1", args.port, timeout=30)
    ftp.login(args.user, os.environ["CB5_DEMO_FTP_PASSWORD"])
    ftp.set_pasv(True)
    return ftp


def newest_upload(ftp):
    uploads = []
    for name, facts in ftp.mlsd(facts=["type", "modify"]):
        if facts.get("type") == "file" and "_CB5DB" in name and name.lower().endswith(".zip"):
            uploads.append((facts.get("modify", ""), name))
    return max(uploads)[1] if uploads else None


def new_repair_code():
    letters = string.ascii_uppercase + string.digits
    return "CB5-" + "-".join("".join(secrets.choice(letters) for _ in range(4)) for _ in range(2))


def belongs_in_repair(folder, name, config, data):
    # Fetchvault sends every file but "DBConfig.config" to the data folder, so support returns
    # only that one from the configuration folder.
    return folder == data or (folder == config and "dbconfig.config" in name.lower())


def repaired_archive(uploaded, config, data, change):
    """The uploaded database files at the top level, one of them changed. Returns (bytes, changed)."""
    config, data = config.strip("/"), data.strip("/")
    out = io.BytesIO()
    changed = None
    with zipfile.ZipFile(io.BytesIO(uploaded)) as source, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as target:
        for info in source.infolist():
            folder, name = posixpath.split(info.filename)
            if info.is_dir() or not belongs_in_repair(folder, name, config, data):
                continue
            content = source.read(info)
            if name == change:
                content = content.replace(b"damaged", b"repaired") + (
                    "%s on %s.\r\n" % (REPAIR_MARK, datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S"))
                ).encode("ascii")
                changed = name
            target.writestr(name, content)
    return out.getvalue(), changed


def cmd_play(args):
    ftp = connect(args)
    try:
        name = newest_upload(ftp)
        if not name:
            say("The server holds no uploaded archive.")
            return 1
        buffer = io.BytesIO()
        ftp.retrbinary("RETR " + name, buffer.write)
        say("Support took the upload " + name + " (" + str(buffer.tell()) + " bytes).")
        data, changed = repaired_archive(buffer.getvalue(), args.config, args.data, args.change)
        if not changed:
            say("The upload does not hold " + args.change + ", the file the demo repairs.")
            return 1
        code = new_repair_code()
        ftp.storbinary("STOR " + code + ".zip", io.BytesIO(data))
        say("Support put the repaired archive " + code + ".zip on the server (" + changed + " changed).")
    finally:
        ftp.quit()
    print(code)
    return 0


def cmd_upload(args):
    stamp = datetime.datetime.now().strftime("%Y-%m-%d_%H-%M-%S")
    name = args.name + "_CB5DB" + stamp + ".zip"
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        for path in args.files:
            archive.write(path, path.lstrip("/"))
    ftp = connect(args)
    try:
        ftp.storbinary("STOR " + name, io.BytesIO(out.getvalue()))
    finally:
        ftp.quit()
    print(name)
    return 0


def cmd_notifications(args):
    count = 0
    try:
        lines = open(args.requests, encoding="ascii").read().splitlines()
    except OSError:
        lines = []
    for line in lines:
        if not line:
            continue
        request = json.loads(line)
        count += 1
        print("  %s %s" % (request["method"], request["path"]))
        body = bytes.fromhex(request["body_hex"]).decode("utf-8", "replace")
        for key, value in urllib.parse.parse_qsl(body, keep_blank_values=True):
            print("    %s = %s" % (key, "****" if key == "web_password" else value))
    if not count:
        print("  (none received)")
    return 0


def cmd_mails(args):
    count = 0
    while os.path.exists(os.path.join(args.folder, "%d.env" % (count + 1))):
        count += 1
        stem = os.path.join(args.folder, str(count))
        envelope = open(stem + ".env", encoding="utf-8").read().splitlines()
        print("  " + ", ".join(envelope))
        head = open(stem + ".eml", "rb").read().split(b"\r\n\r\n", 1)[0].decode("ascii", "replace")
        for line in head.split("\r\n"):
            if line.split(":", 1)[0] in ("Date", "From", "To", "Subject", "Message-ID"):
                print("    " + line)
        for line in open(stem + ".txt", encoding="utf-8").read().splitlines():
            print("      " + line)
    if not count:
        print("  (none received)")
    return 0


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    play = sub.add_parser("play")
    upload = sub.add_parser("upload")
    for p in (play, upload):
        p.add_argument("--port", type=int, required=True)
        p.add_argument("--user", required=True)
    play.add_argument("--config", required=True)
    play.add_argument("--data", required=True)
    play.add_argument("--change", required=True)
    upload.add_argument("--name", required=True)
    upload.add_argument("files", nargs="+")
    notes = sub.add_parser("notifications")
    notes.add_argument("requests")
    mails = sub.add_parser("mails")
    mails.add_argument("folder")
    args = parser.parse_args()
    commands = {"play": cmd_play, "upload": cmd_upload, "notifications": cmd_notifications, "mails": cmd_mails}
    return commands[args.command](args)


if __name__ == "__main__":
    sys.exit(main())
