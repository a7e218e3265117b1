#!/usr/bin/python3
# A real SMTP server (aiosmtpd) on 127.0.0.1 for the mail tests. Its one
# argument is a JSON object:
#   mode: "plain", "implicit" (TLS from the first byte) or "starttls"
#   cert, key: the certificate files for the TLS modes
#   mechanisms: the AUTH mechanisms offered among PLAIN and LOGIN
#   other_mechanism: also offer CRAM-MD5, taking any answer to its challenge
#   user, password: the one login accepted
#   noop_reply: the reply to NOOP (default "250 OK")
#   out: a file that gets one JSON line per message received
# It prints "ready <port>" once it listens and runs until it is killed.
import asyncio
import email
import email.policy
import json
import logging
import socket
import ssl
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult

config = json.loads(sys.argv[1])
# The peer's own complaints (AUTH without TLS is what the plain tests want).
warnings.filterwarnings("ignore")
logging.disable(logging.CRITICAL)


class Handler:
    async def handle_DATA(self, server, session, envelope):
        content = envelope.content
        message = email.message_from_bytes(content, policy=email.policy.default)
        body = message.get_content() if not message.is_multipart() else None
        record = {
            "greeting": session.host_name,
            "mechanism": session.auth_data,
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "headers": [[name, str(value)] for name, value in message.items()],
            "raw_headers": content.split(b"\r\n\r\n", 1)[0].decode("utf-8", "replace"),
            "raw_body": content.split(b"\r\n\r\n", 1)[-1].decode("utf-8", "replace"),
            "body": body.replace("\r\n", "\n") if body is not None else None,
        }
        with open(config["out"], "a", encoding="utf-8") as out:
            out.write(json.dumps(record) + "\n")
        return "250 OK"

    async def handle_NOOP(self, server, session, envelope, arg):
        return config.get("noop_reply", "250 OK")


class HandlerWithOther(Handler):
    async def auth_CRAM__MD5(self, server, args):
        answer = await server.challenge_auth("<1.2@peer.test>")
        return AuthResult(success=answer is not None, handled=False, auth_data="CRAM-MD5")


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = (auth_data.login.decode() == config["user"] and auth_data.password.decode() == config["password"])
    return AuthResult(success=ok, handled=False, auth_data=mechanism)


def server_context():
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(config["cert"], config["key"])
    return context


async def main():
    mode = config["mode"]
    offered = set(config.get("mechanisms", ["PLAIN", "LOGIN"]))
    excluded = [m for m in ("PLAIN", "LOGIN") if m not in offered]
    handler = HandlerWithOther() if config.get("other_mechanism") else Handler()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen()

    def factory():
        return SMTP(handler, hostname="peer.test", authenticator=authenticator, auth_required=True,
                    auth_require_tls=False, auth_exclude_mechanism=excluded,
                    tls_context=server_context() if mode == "starttls" else None,
                    require_starttls=mode == "starttls")

    loop = asyncio.get_running_loop()
    server = await loop.create_server(factory, sock=listener,
                                      ssl=server_context() if mode == "implicit" else None)
    print("ready", listener.getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


asyncio.run(main())
