# An honest phone whose request head arrives late: connects to 127.0.0.1:PORT,
# waits DELAY_MS, sends a GET for PATH and reads the reply to its end. Prints
# "ok BYTES" for a 200 whose body is as long as announced, else "failed WHY";
# the exit status is 0 either way, so a caller can count the outcomes.
#   python3 bench/lib/late_head_peer.py PORT DELAY_MS PATH
import socket
import sys
import time

# Far longer than a small download takes on a loaded machine.
REPLY_TIMEOUT_SECONDS = 30


def main():
    port, delay_ms, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=REPLY_TIMEOUT_SECONDS)
        time.sleep(delay_ms / 1000)
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
        reply = bytearray()
        while True:
            chunk = s.recv(1 << 16)
            if not chunk:
                break
            reply += chunk
    except OSError as e:
        print(f"failed {e}")
        return
    head, _, body = bytes(reply).partition(b"\r\n\r\n")
    lines = head.decode(errors="replace").split("\r\n")
    status = lines[0].split(" ")[1] if len(lines[0].split(" ")) > 1 else "none"
    length = next((int(l.split(":", 1)[1]) for l in lines[1:] if l.lower().startswith("content-length:")), -1)
    if status == "200" and len(body) == length:
        print(f"ok {len(body)}")
    else:
        print(f"failed status {status}, {len(body)} of {length} bytes: {body[:200]!r}")


if __name__ == "__main__":
    main()
