#!/usr/bin/python3
"""A small FTP server on loopback for the FTP tests (pyftpdlib).

Prints "PORT n" once it listens, then serves until its standard input closes
or 300 s have passed. Users: u/p, u0/p to u9/p and s/Secr3tPw (all rights),
r/r (read only). Every command it receives is appended to --log, one line
each, with the argument of PASS masked.

Fault injection: --refuse-stor answers STOR with 550; --idle S drops control
connections idle for S seconds; --delay MS waits before every reply;
--quota N keeps at most N bytes of an upload and then fails it as a full
disk does; --final-reply TEXT answers TEXT instead of 226 once an upload's
data has arrived; --stop-reading N stops reading an upload's data after N
bytes and never answers it.
Run it with /usr/bin/python3: the Debian module is installed for that one.
"""
import argparse
import errno
import logging
import os
import sys
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler, _FileReadWriteError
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
    ap.add_argument("--quota", type=int, default=0)
    ap.add_argument("--final-reply", default=None)
    ap.add_argument("--stop-reading", type=int, default=0)
    opts = ap.parse_args()

    log_lock = threading.Lock()

    def note(line):
        if not opts.log:
            return
        with log_lock, open(opts.log, "a") as f:
            f.write(line + "\n")

    class Dtp(DTPHandler):
        def handle_read(self):
            if not (opts.quota and self.receive):
                return DTPHandler.handle_read(self)
            try:
                chunk = self.recv(self.ac_in_buffer_size)
            except Exception:
                return self.handle_error()
            self.tot_bytes_received += len(chunk)
            if not chunk:
                self.transfer_finished = True
                return
            room = opts.quota - self.file_obj.tell()
            self.file_obj.write(chunk[:max(room, 0)])
            if len(chunk) > room:
                self.file_obj.flush()
                raise _FileReadWriteError(OSError(errno.ENOSPC, "No space left on device"))

        handle_read_event = handle_read

        def readable(self):
            if opts.stop_reading and self.receive and self.tot_bytes_received >= opts.stop_reading:
                return False
            return DTPHandler.readable(self)

        def handle_close(self):
            if opts.final_reply and self.receive and not self._closed:
                self.transfer_finished = True
                self._resp = (opts.final_reply, logging.getLogger().debug)
                return self.close()
            return DTPHandler.handle_close(self)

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
    Handler.dtp_handler = Dtp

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
