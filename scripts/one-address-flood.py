#!/usr/bin/env python3
"""Holds N idle connections to a running nbpdecom-server from one loopback address, then times
a request from another address: shows whether one address can take the server's descriptors.

Usage: scripts/one-address-flood.py PORT [N=20200] [SOURCE=127.0.0.2]
The connections are spread over two processes, so that neither needs more than 10,100
descriptors of its own.
"""
import json
import os
import socket
import sys
import time

port = int(sys.argv[1])
n = int(sys.argv[2]) if len(sys.argv) > 2 else 20200
source = sys.argv[3] if len(sys.argv) > 3 else "127.0.0.2"


def closed(s):
    try:
        return s.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True


def hold(count, report):
    held, failed = [], 0
    for _ in range(count):
        s = socket.socket()
        s.bind((source, 0))
        try:
            s.connect(("127.0.0.1", port))
            held.append(s)
        except OSError:
            failed += 1
    time.sleep(2)
    gone = sum(1 for s in held if closed(s))
    os.write(report, b"%d %d\n" % (len(held) - gone, gone + failed))
    time.sleep(60)


children, reports = [], []
for part in (n // 2, n - n // 2):
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        hold(part, w)
        os._exit(0)
    children.append(pid)
    reports.append(r)
kept = shut = 0
for r in reports:
    a, b = os.read(r, 100).split()
    kept += int(a)
    shut += int(b)

body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "connect",
                   "params": {"classId": "{153CB58C-D6E7-4A4C-91BF-5B8A5C80EDD2}",
                              "progId": "NBpDecom.NBpDecomDmr"}})
started = time.time()
try:
    other = socket.socket()
    other.bind(("127.0.0.3" if source != "127.0.0.3" else "127.0.0.4", 0))
    other.settimeout(5)
    other.connect(("127.0.0.1", port))
    other.sendall(("POST /rpc HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n%s"
                   % (len(body), body)).encode())
    answer = other.recv(4096).split(b"\r\n")[0].decode() or "connection closed"
except OSError as e:
    answer = "no answer (%s)" % e
print("%d connections from %s: %d held open, %d closed by the server; another address: %s "
      "after %.0f ms" % (n, source, kept, shut, answer, (time.time() - started) * 1000))
for pid in children:
    os.kill(pid, 9)
