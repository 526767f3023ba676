#!/usr/bin/env python3
"""Forged server announcements, as a hostile process on the network sends
them: message 201 with a name and its valid digest (the digest needs only
the salt), each datagram from a fresh source address, to the client's port.
The addresses are those of loopback from 127.1.0.1 on, so they never meet
the client's (127.0.0.1) nor a peer's in 127.0.0.0/16; run it only inside a
network namespace that holds nothing but loopback.

    forged_servers.py FIRST RATE [--client 127.0.0.1] [--salt S]

Sends FIRST announcements at once and prints "first FIRST", then RATE a
second until it is ended, printing "sent N" (all so far) each second.
"""

import argparse
import os
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peer"))
from peer import DEFAULT_SALT, digest_text, frame  # noqa: E402


def source(i):
    # 127.a.b.c with a from 1, b and c from 1 to 254: a fresh address each time.
    return "127.%d.%d.%d" % (1 + i // (254 * 254) % 250, 1 + i // 254 % 254, 1 + i % 254)


def main():
    parser = argparse.ArgumentParser(description="Forged server announcements.")
    parser.add_argument("first", type=int)
    parser.add_argument("rate", type=float)
    parser.add_argument("--client", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=9201)
    parser.add_argument("--salt", default=os.environ.get("PLENOVA_SYNC_SALT") or DEFAULT_SALT)
    args = parser.parse_args()
    name = b"Forged"
    announcement = frame(201, name + b"\t" + digest_text(name, args.salt).encode("ascii"))
    sent = 0

    def send_one():
        nonlocal sent
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            s.bind((source(sent), 0))
            s.sendto(announcement, (args.client, args.port))
        finally:
            s.close()
        sent += 1

    for _ in range(args.first):
        send_one()
    print("first %d" % sent, flush=True)
    start = time.monotonic()
    flooded = 0
    next_report = start + 1.0
    while True:
        now = time.monotonic()
        # Catch up after a pause rather than drift below the rate.
        due = int((now - start) * args.rate)
        while flooded < due:
            send_one()
            flooded += 1
        if now >= next_report:
            print("sent %d" % sent, flush=True)
            next_report += 1.0
        time.sleep(min(0.01, 1.0 / args.rate))


if __name__ == "__main__":
    main()
