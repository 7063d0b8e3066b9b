#!/usr/bin/env python3
"""A real SMTP server for tests (aiosmtpd): keeps each mail as a JSON file in a folder.

usage: smtp_sink.py FOLDER MODE CERT KEY
  MODE plain     no TLS, no authentication
       starttls  STARTTLS required, then AUTH PLAIN/LOGIN as tester / secret
       tls       implicit TLS, then AUTH as tester / secret
Prints "ready <port>" once it listens on 127.0.0.1; stops when standard input closes.
"""
import json
import os
import socket
import ssl
import sys

import logging
import warnings

warnings.simplefilter("ignore")  # deprecation notes of aiosmtpd itself
logging.getLogger("mail.log").setLevel(logging.ERROR)  # AUTH over implicit TLS is fine

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

folder, mode, cert, key = sys.argv[1:5]
count = 0


class Keep:
    async def handle_DATA(self, server, session, envelope):
        global count
        count += 1
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "data": envelope.content.decode("utf-8", "replace"),
            "auth_user": session.auth_data.login.decode() if session.auth_data else None,
            "tls": server.transport.get_extra_info("ssl_object") is not None,
        }
        path = os.path.join(folder, "%d.json" % count)
        with open(path + ".part", "w") as f:
            json.dump(record, f)
        os.rename(path + ".part", path)
        return "250 OK"


def authenticate(server, session, envelope, mechanism, auth_data):
    if isinstance(auth_data, LoginPassword) and auth_data.login == b"tester" \
            and auth_data.password == b"secret":
        return AuthResult(success=True, auth_data=auth_data)
    return AuthResult(success=False, handled=False)


context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
context.load_cert_chain(cert, key)
probe = socket.socket()
probe.bind(("127.0.0.1", 0))
port = probe.getsockname()[1]
probe.close()
kwargs = {"hostname": "127.0.0.1", "port": port}
if mode == "starttls":
    kwargs.update(tls_context=context, require_starttls=True, authenticator=authenticate,
                  auth_required=True, auth_require_tls=True)
elif mode == "tls":
    kwargs.update(ssl_context=context, authenticator=authenticate, auth_required=True,
                  auth_require_tls=False)
controller = Controller(Keep(), **kwargs)
controller.start()
print("ready %d" % port, flush=True)
sys.stdin.read()
controller.stop()
