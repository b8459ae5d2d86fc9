# Peers that hold LAN connections open without ever finishing a request head:
# COUNT connections to 127.0.0.1:PORT from SOURCE (another loopback address,
# 127.0.0.1 by default), each sending its head one byte a second. A connection
# the server closes is opened again at once, as a hostile peer would do to keep
# its hold. Prints "ready" once all COUNT are connected, then once a second
# "reopened N", the connections opened again so far, and runs until it is
# stopped.
#   python3 bench/lib/slow_heads.py PORT COUNT [SOURCE]
import selectors
import socket
import sys
import time

# Longer than any head time-out lets it live at one byte a second.
HEAD = b"GET /lan-transfer/slow-head-peer-0000 HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: slow-head-peer" + b"x" * 200
TICK_SECONDS = 1.0


def main():
    port, count = int(sys.argv[1]), int(sys.argv[2])
    source = sys.argv[3] if len(sys.argv) > 3 else "127.0.0.1"
    selector = selectors.DefaultSelector()
    sent = {}  # socket -> bytes of HEAD sent so far
    reopened = 0

    def open_one():
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind((source, 0))
        s.connect(("127.0.0.1", port))
        s.setblocking(False)
        selector.register(s, selectors.EVENT_READ)
        sent[s] = 0

    def drop(s):
        selector.unregister(s)
        del sent[s]
        s.close()

    for _ in range(count):
        open_one()
    print("ready", flush=True)

    next_tick = time.monotonic()
    while True:
        # Anything the server sends (an error reply or its close) ends that
        # connection; it is opened again straight away.
        for key, _ in selector.select(max(0.0, next_tick - time.monotonic())):
            s = key.fileobj
            try:
                data = s.recv(4096)
            except OSError:
                data = b""
            if not data:
                drop(s)
                open_one()
                reopened += 1
        if time.monotonic() < next_tick:
            continue
        next_tick += TICK_SECONDS
        print(f"reopened {reopened}", flush=True)
        for s in list(sent):
            try:
                s.send(HEAD[sent[s] % len(HEAD):][:1])
                sent[s] += 1
            except OSError:
                drop(s)
                open_one()


if __name__ == "__main__":
    main()
