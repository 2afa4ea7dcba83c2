"""A local SMTP sink for the mail tests, on Debian's aiosmtpd.

Usage: smtp_sink.py <folder> [password]

Makes a throw-away CA and a server certificate for 127.0.0.1 and localhost
in <folder> (ca.pem is what clients trust), then listens on 127.0.0.1, one
free port per kind of server:

  smtps       TLS from the first byte; AUTH PLAIN LOGIN CRAM-MD5 once secure
  starttls    STARTTLS offered and required; AUTH PLAIN LOGIN CRAM-MD5 once secure
  nostarttls  plain, STARTTLS not offered; AUTH PLAIN LOGIN CRAM-MD5
  crammd5     plain; AUTH CRAM-MD5 only (the mechanism is this script's own)
  plainonly   plain; AUTH PLAIN only, offered over the plain connection
  noauth      plain; no AUTH at all

It prints one line of JSON, {"smtps": port, ...}, once every port listens.
Logins succeed for any user with the given password (default "secret").
Each accepted message is written as <folder>/<kind>/<n>.eml with a summary
<n>.json beside it (headers, body, attachments by name with size and
SHA-256, the login the session used). Every connection and every AUTH
command (its mechanism and the rest of its line) is appended to
<folder>/events.jsonl. The sink ends when its standard input closes.
"""

import asyncio
import base64
import email
import email.policy
import hashlib
import hmac
import json
import os
import secrets
import ssl
import subprocess
import sys
import threading

from aiosmtpd.smtp import MISSING, SMTP, AuthResult, LoginPassword

FOLDER = sys.argv[1]
PASSWORD = sys.argv[2] if len(sys.argv) > 2 else "secret"
LOCK = threading.Lock()


def event(record):
    with LOCK, open(os.path.join(FOLDER, "events.jsonl"), "a", encoding="utf-8") as f:
        f.write(json.dumps(record) + "\n")


def make_certificates():
    def run(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)

    ca_key, ca = os.path.join(FOLDER, "ca.key"), os.path.join(FOLDER, "ca.pem")
    key, csr, cert = (os.path.join(FOLDER, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(FOLDER, "server.ext")
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca, "-days", "2",
        "-subj", "/CN=Karvex Test Mail CA")
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=localhost")
    with open(ext, "w", encoding="ascii") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert,
        "-days", "2", "-extfile", ext)
    return cert, key


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and auth_data.password.decode() == PASSWORD
    return AuthResult(success=ok, handled=False, auth_data=auth_data)


class Handler:
    def __init__(self, kind):
        self.kind = kind
        self.count = 0

    async def handle_AUTH(self, server, session, envelope, args):
        event({"kind": self.kind, "event": "auth", "args": args})
        return MISSING

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        folder = os.path.join(FOLDER, self.kind)
        os.makedirs(folder, exist_ok=True)
        raw = envelope.original_content or envelope.content
        base = os.path.join(folder, str(self.count))
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        body = msg.get_body(preferencelist=("plain",))
        summary = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "login": session.auth_data.login.decode() if session.authenticated else None,
            "helo": session.host_name,
            "headers": {k.lower(): str(v) for k, v in msg.items()},
            "body": body.get_content() if body is not None else None,
            "body_type": body.get_content_type() if body is not None else None,
            "attachments": [
                {"name": part.get_filename(), "size": len(data), "sha256": hashlib.sha256(data).hexdigest()}
                for part in msg.iter_attachments()
                for data in [part.get_payload(decode=True) or b""]
            ],
            "size": len(raw),
        }
        with open(base + ".eml", "wb") as f:
            f.write(raw)
        with open(base + ".json.tmp", "w", encoding="utf-8") as f:
            json.dump(summary, f)
        os.replace(base + ".json.tmp", base + ".json")
        return "250 Message accepted for delivery"


class NoAuthHandler(Handler):
    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        return [r for r in responses if not r.startswith("250-AUTH")]


class CramHandler(Handler):
    # aiosmtpd offers every auth_ method of its handler besides its own.
    async def auth_CRAM__MD5(self, server, args):
        challenge = "<{}@localhost>".format(secrets.token_hex(8))
        answer = await server.challenge_auth(challenge)
        if not isinstance(answer, bytes) or b" " not in answer:
            return AuthResult(success=False, handled=False)
        user, digest = answer.rsplit(b" ", 1)
        want = hmac.new(PASSWORD.encode(), challenge.encode(), hashlib.md5).hexdigest().encode()
        ok = hmac.compare_digest(digest, want)
        return AuthResult(success=ok, handled=False, auth_data=LoginPassword(user, b"") if ok else None)


class Server(SMTP):
    def __init__(self, kind, *args, **kwargs):
        self.kind = kind
        super().__init__(*args, **kwargs)

    def connection_made(self, transport):
        event({"kind": self.kind, "event": "connect"})
        super().connection_made(transport)


async def main():
    os.makedirs(FOLDER, exist_ok=True)
    cert, key = make_certificates()
    tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    tls.load_cert_chain(cert, key)
    loop = asyncio.get_running_loop()
    kinds = {
        "smtps": dict(implicit=True, starttls=False, cram=True, exclude=[]),
        "starttls": dict(implicit=False, starttls=True, cram=True, exclude=[]),
        "nostarttls": dict(implicit=False, starttls=False, cram=True, exclude=[]),
        "crammd5": dict(implicit=False, starttls=False, cram=True, exclude=["PLAIN", "LOGIN"]),
        "plainonly": dict(implicit=False, starttls=False, cram=False, exclude=["LOGIN"]),
        "noauth": dict(implicit=False, starttls=False, cram=False, exclude=["PLAIN", "LOGIN"]),
    }
    ports = {}
    servers = []
    for kind, k in kinds.items():
        handler = (CramHandler if k["cram"] else NoAuthHandler if kind == "noauth" else Handler)(kind)

        def factory(kind=kind, k=k, handler=handler):
            return Server(
                kind, handler,
                hostname="localhost",
                tls_context=tls if k["starttls"] else None,
                require_starttls=k["starttls"],
                # Over implicit TLS aiosmtpd does not know the line is
                # secure; the plain kinds offer AUTH in the clear on purpose.
                auth_require_tls=k["starttls"],
                auth_exclude_mechanism=k["exclude"],
                authenticator=authenticator,
            )

        srv = await loop.create_server(factory, "127.0.0.1", 0, ssl=tls if k["implicit"] else None)
        servers.append(srv)
        ports[kind] = srv.sockets[0].getsockname()[1]
    print(json.dumps(ports), flush=True)
    # Ends when the test that started it closes the pipe (or dies).
    await loop.run_in_executor(None, sys.stdin.buffer.read)
    for srv in servers:
        srv.close()


if __name__ == "__main__":
    asyncio.run(main())
