#!/usr/bin/python3
"""A small FTP server on loopback for the FTP tests (pyftpdlib).

Prints "PORT n" once it listens, then serves until its standard input closes
or 300 s have passed. Users: u/p, u0/p to u9/p and s/Secr3tPw (all rights),
r/r (read only). Every command it receives is appended to --log, one line
each, with the argument of PASS masked.

Fault injection: --refuse-stor answers STOR with 550; --idle S drops control
connections idle for S seconds; --delay MS waits before every reply.
Run it with /usr/bin/python3: the Debian module is installed for that one.
"""
import argparse
import os
import sys
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--log", default=None)
    ap.add_argument("--refuse-stor", action="store_true")
    ap.add_argument("--idle", type=float, default=0)
    ap.add_argument("--delay", type=float, default=0)
    # Seconds a failed login waits for its reply (pyftpdlib's default: 3).
    ap.add_argument("--auth-fail-delay", type=float, default=3)
    opts = ap.parse_args()

    log_lock = threading.Lock()

    def note(line):
        if not opts.log:
            return
        with log_lock, open(opts.log, "a") as f:
            f.write(line + "\n")

    class Handler(FTPHandler):
        def __init__(self, *a, **k):
            FTPHandler.__init__(self, *a, **k)
            # Off by default in pyftpdlib; the client reads the owner's write bit.
            if "unix.mode" not in self._current_facts:
                self._current_facts.append("unix.mode")

        def pre_process_command(self, line, cmd, arg):
            note("PASS ***" if cmd == "PASS" else line)
            if opts.delay:
                time.sleep(opts.delay / 1000.0)
            return FTPHandler.pre_process_command(self, line, cmd, arg)

        def ftp_STOR(self, file, mode="w"):
            if opts.refuse_stor:
                self.respond("550 Uploads refused.")
                return
            return FTPHandler.ftp_STOR(self, file, mode)

    if opts.idle:
        Handler.timeout = opts.idle
    Handler.auth_failed_timeout = opts.auth_fail_delay
    auth = DummyAuthorizer()
    auth.add_user("u", "p", opts.root, perm="elradfmwMT")
    auth.add_user("r", "r", opts.root, perm="elr")
    auth.add_user("s", "Secr3tPw", opts.root, perm="elradfmwMT")
    for i in range(10):
        auth.add_user("u%d" % i, "p", opts.root, perm="elradfmwMT")
    Handler.authorizer = auth
    Handler.banner = "test server ready"
    Handler.passive_ports = None

    import logging
    logging.basicConfig(level=logging.CRITICAL)

    server = FTPServer(("127.0.0.1", opts.port), Handler)
    print("PORT %d" % server.address[1], flush=True)

    def watch_stdin():
        try:
            while sys.stdin.read(1):
                pass
        except Exception:
            pass
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    threading.Timer(300, lambda: os._exit(0)).start()
    # A short poll lets the idle timers run while nothing arrives.
    server.serve_forever(timeout=0.2, handle_exit=False)


if __name__ == "__main__":
    main()
