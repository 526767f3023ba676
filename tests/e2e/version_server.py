"""A version server on loopback for the end-to-end tests.

    version_server.py <work folder> answer|held|silent

It listens on a free port of 127.0.0.1 and writes the port to <work>/port.
"answer": every POST is answered with the bytes of <work>/answer, and the
request's bytes are kept in <work>/request. "held": the same, but each answer
waits until the file <work>/release exists. "silent": every connection is
taken and held without a word (a line is added to <work>/connected for each).
"""
import os
import socket
import sys
import time

work, mode = sys.argv[1], sys.argv[2]
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 0))
s.listen(4)
open(work + "/port", "w").write(str(s.getsockname()[1]))
held = []
while True:
    c, _ = s.accept()
    if mode == "silent":
        held.append(c)
        open(work + "/connected", "a").write("connection\n")
        continue
    data = b""
    while b"\r\n\r\n" not in data or len(data.split(b"\r\n\r\n", 1)[1]) < 9:
        chunk = c.recv(4096)
        if not chunk:
            break
        data += chunk
    open(work + "/request", "wb").write(data)
    while mode == "held" and not os.path.exists(work + "/release"):
        time.sleep(0.05)
    c.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + open(work + "/answer", "rb").read())
    c.close()
