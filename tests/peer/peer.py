#!/usr/bin/env python3
"""A stand-in Plenova server for trying and testing the client without a server.

It speaks the group messages of the client's protocol over UDP port 9201:

  * every message is a 32-bit big-endian signed total length (8-byte header
    included), a 32-bit big-endian signed command number and the data bytes;
  * it joins the server group, whose IPv4 multicast address comes from the
    group name "Plenova_Server_" + the short version without dots, hashed:
    lower-cased, h = h * 31 + character code (32-bit wrap-around, starting
    at 0), truncating remainder by 2**24, then four octets made from the
    bytes b0..b3 of h (two's complement):
    224 + (b3 + b1) % 16, (b2 + b1) % 256, (b0 + b1) % 256, (2 * b0) % 256;
  * 200 (discovery) is answered with 201: its name, a tab, and the digest of
    the name: MD5 of name + salt, in lower-case hexadecimal, the first byte
    written without a leading zero, every later byte with two digits;
  * 300 (time request) is answered with 301: the loop length, a tab, and the
    position = seconds since the peer started, moved by any "shift", modulo
    the loop length;
  * 302 (stop) is sent on request to every client that has asked for time.

Use (as a user, on the client's computer or another one on the network):

    python3 tests/peer/peer.py --name "Wall 1" --loop 60
    # then in the client: Start Client, pick "Wall 1", Connect.

The peer sends from --bind (default 127.0.0.2, another address of this
computer's loopback, so that it can share port 9201 with a client on the same
computer; use --bind 0.0.0.0 when it runs on a computer of its own).

Commands on standard input, one per line:
    stop         send 302 to every client that asked for time
    shift S      move the peer's clock by S seconds (e.g. "shift 2.0")
    quit         end the peer (the end of standard input does not)
SIGUSR1 also sends 302. Progress lines go to standard output:
"ready <group> <address> <start on the monotonic clock, seconds>",
"hello <address>", "time <address> <position>", "stop <address>".

Options: --name, --name-encoding (how the name goes on the wire, default
utf-8; latin-1 sends a name that is not valid UTF-8, digested as those same
bytes), --loop, --salt (default: the environment's PLENOVA_SYNC_SALT, else
the client's default salt), --wrong-digest (announce a digest that does not
match: the client must never list such a peer), --version (short version,
default 1.0.0), --bind, --port.
"""

import argparse
import hashlib
import os
import select
import signal
import socket
import struct
import sys
import time

DEFAULT_SALT = "Pl3n0va-Sync-Salt19"


def group_address(name):
    h = 0
    for ch in name.lower():
        h = (h * 31 + ord(ch)) & 0xFFFFFFFF
    if h & 0x80000000:
        h -= 1 << 32
    magnitude = abs(h) % (1 << 24)
    h = magnitude if h >= 0 else -magnitude
    u = h & 0xFFFFFFFF
    b0, b1, b2, b3 = (u & 0xFF, (u >> 8) & 0xFF, (u >> 16) & 0xFF, (u >> 24) & 0xFF)
    return "%d.%d.%d.%d" % (224 + (b3 + b1) % 16, (b2 + b1) % 256, (b0 + b1) % 256,
                            (2 * b0) % 256)


def digest_text(name_bytes, salt):
    raw = hashlib.md5(name_bytes + salt.encode("utf-8")).digest()
    return "%x" % raw[0] + "".join("%02x" % b for b in raw[1:])


def frame(command, body):
    if isinstance(body, str):
        body = body.encode("utf-8")
    return struct.pack(">ii", 8 + len(body), command) + body


class Peer:
    def __init__(self, args):
        self.args = args
        self.port = args.port
        self.loop = args.loop
        self.start = time.monotonic()
        self.shift = 0.0
        self.clients = []  # addresses that asked for time, in order of first request
        self.pending = {}  # sender address -> bytes not yet consumed
        self.group = group_address("Plenova_Server_" + args.version.replace(".", ""))

        self.group_socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._reuse(self.group_socket)
        self.group_socket.bind((self.group, self.port))
        membership = socket.inet_aton(self.group) + socket.inet_aton("0.0.0.0")
        self.group_socket.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, membership)

        self.own_socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._reuse(self.own_socket)
        self.own_socket.bind((args.bind, self.port))

    @staticmethod
    def _reuse(sock):
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if hasattr(socket, "SO_REUSEPORT"):
            try:
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
            except OSError:
                pass

    def say(self, line):
        sys.stdout.write(line + "\n")
        sys.stdout.flush()

    def position(self):
        elapsed = time.monotonic() - self.start + self.shift
        return elapsed % self.loop if self.loop > 0 else 0.0

    def send(self, address, command, body):
        self.own_socket.sendto(frame(command, body), (address, self.port))

    def take(self, address, data):
        buf = self.pending.get(address, b"") + data
        while len(buf) >= 8:
            length, command = struct.unpack(">ii", buf[:8])
            if length < 8 or length > (1 << 20):
                buf = b""
                break
            if len(buf) < length:
                break
            body, buf = buf[8:length], buf[length:]
            self.handle(address, command, body.decode("utf-8", "replace"))
        self.pending[address] = buf

    def handle(self, address, command, text):
        if command == 200:
            name = self.args.name.encode(self.args.name_encoding)
            digest = digest_text(name, self.args.salt)
            if self.args.wrong_digest:
                digest = digest_text(name + b"!", self.args.salt)
            self.send(address, 201, name + b"\t" + digest.encode("ascii"))
            self.say("hello %s" % address)
        elif command == 300:
            if address not in self.clients:
                self.clients.append(address)
            position = self.position()
            self.send(address, 301, "%r\t%.6f" % (float(self.loop), position))
            self.say("time %s %.6f" % (address, position))

    def stop_all(self):
        for address in self.clients:
            self.send(address, 302, "")
            self.say("stop %s" % address)

    def command(self, line):
        words = line.split()
        if not words:
            return True
        if words[0] == "stop":
            self.stop_all()
        elif words[0] == "shift" and len(words) == 2:
            self.shift += float(words[1])
            self.say("shifted %.6f" % self.shift)
        elif words[0] == "quit":
            return False
        return True

    def run(self):
        stop_requested = []
        signal.signal(signal.SIGUSR1, lambda *_: stop_requested.append(True))
        # The start on the system's monotonic clock lets a watcher on this
        # computer know the peer's position at any instant.
        self.say("ready %s %s %.6f" % (self.group, self.args.bind, self.start))
        inputs = [self.group_socket, self.own_socket, sys.stdin]
        while True:
            try:
                readable, _, _ = select.select(inputs, [], [], 0.2)
            except InterruptedError:
                readable = []
            while stop_requested:
                stop_requested.pop()
                self.stop_all()
            for source in readable:
                if source is sys.stdin:
                    line = sys.stdin.readline()
                    if not line:
                        inputs.remove(sys.stdin)  # no more commands; serve on
                    elif not self.command(line):
                        return
                else:
                    data, (address, _port) = source.recvfrom(65536)
                    self.take(address, data)


def main():
    parser = argparse.ArgumentParser(description="A stand-in Plenova server.")
    parser.add_argument("--name", default="Plenova Test Peer")
    parser.add_argument("--name-encoding", default="utf-8", choices=["utf-8", "latin-1"])
    parser.add_argument("--loop", type=float, default=60.0)
    parser.add_argument("--salt", default=os.environ.get("PLENOVA_SYNC_SALT") or DEFAULT_SALT)
    parser.add_argument("--wrong-digest", action="store_true")
    parser.add_argument("--version", default="1.0.0")
    parser.add_argument("--bind", default="127.0.0.2")
    parser.add_argument("--port", type=int, default=9201)
    Peer(parser.parse_args()).run()


if __name__ == "__main__":
    main()
