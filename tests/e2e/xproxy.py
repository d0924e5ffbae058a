#!/usr/bin/python3 -S
"""xproxy.py XSOCKET LOG [MODE...]: an X proxy on 127.0.0.1 in front of the server at XSOCKET that
makes it look like a server of another kind; prints the DISPLAY that reaches it, then serves
until killed. Each change it makes to the conversation is one line in LOG. Modes:
  noxi       the XInputExtension is absent (its QueryExtension answers "not present")
  xi1        the extension offers XInput 1.5 only; XIQueryVersion is answered with BadRequest
  badselect  XISelectEvents names a window that does not exist, so the server answers BadWindow
  dropge     every generic event (XInput 2's notices among them) is dropped
"""
import random
import socket
import struct
import sys
import threading

QUERY_EXTENSION = 98
XI_GET_EXTENSION_VERSION = 1
XI_SELECT_EVENTS = 46
XI_QUERY_VERSION = 47
REPLY, GENERIC_EVENT = 1, 35
BAD_REQUEST = 1
NO_WINDOW = 0x7FFFFFFF
LOG_LOCK = threading.Lock()  # the connections' threads share the log


def receive(sock, size):
    data = b""
    while len(data) < size:
        piece = sock.recv(size - len(data))
        if not piece:
            raise EOFError
        data += piece
    return data


def padded(size):
    return (size + 3) & ~3


class Conversation:
    """One client's connection: the requests it sent, by sequence number, and the opcode the
    server gave the input extension."""

    def __init__(self, modes, log):
        self.modes, self.log = modes, log
        self.lock = threading.Lock()
        self.requests = {}
        self.xi = None

    def note(self, text):
        with LOG_LOCK:
            self.log.write(text + "\n")
            self.log.flush()


def forward_requests(client, server, talk):
    header = receive(client, 12)
    name_length, data_length = struct.unpack("<HH", header[6:10])
    server.sendall(header + receive(client, padded(name_length) + padded(data_length)))
    sequence = 0
    while True:
        head = receive(client, 4)
        major, minor, length = head[0], head[1], struct.unpack("<H", head[2:4])[0]
        if length == 0:  # BIG-REQUESTS: the length follows as 32 bits
            head += receive(client, 4)
            length = struct.unpack("<I", head[4:8])[0] - 1
        body = bytearray(receive(client, length * 4 - 4))
        sequence = (sequence + 1) & 0xFFFF
        with talk.lock:
            if major == QUERY_EXTENSION:
                name_size = struct.unpack("<H", body[0:2])[0]
                talk.requests[sequence] = (major, bytes(body[4:4 + name_size]))
            else:
                talk.requests[sequence] = (major, minor)
            selecting = talk.xi is not None and major == talk.xi and minor == XI_SELECT_EVENTS
        if selecting and "badselect" in talk.modes:
            body[0:4] = struct.pack("<I", NO_WINDOW)  # the window comes first
            talk.note("XISelectEvents given a window that does not exist")
        server.sendall(head + bytes(body))


def altered(packet, talk):
    """The server's packet as the client is to see it; None to drop it."""
    kind = packet[0] & 0x7F
    if kind == GENERIC_EVENT and "dropge" in talk.modes:
        talk.note("generic event dropped")
        return None
    if kind != REPLY:
        return packet
    sequence = struct.unpack("<H", packet[2:4])[0]
    with talk.lock:
        request = talk.requests.get(sequence)
        if request == (QUERY_EXTENSION, b"XInputExtension"):
            talk.xi = packet[9]
    if request == (QUERY_EXTENSION, b"XInputExtension") and "noxi" in talk.modes:
        packet[8] = packet[9] = 0  # not present, no opcode
        talk.note("XInputExtension hidden")
    elif request == (talk.xi, XI_GET_EXTENSION_VERSION) and "xi1" in talk.modes:
        packet[8:12] = struct.pack("<HH", 1, 5)
        talk.note("XInput version given as 1.5")
    elif request == (talk.xi, XI_QUERY_VERSION) and "xi1" in talk.modes:
        error = bytearray(32)
        error[1] = BAD_REQUEST
        error[2:4] = packet[2:4]
        error[8:11] = struct.pack("<HB", XI_QUERY_VERSION, talk.xi)
        talk.note("XIQueryVersion answered with BadRequest")
        return error
    return packet


def forward_answers(server, client, talk):
    header = receive(server, 8)
    client.sendall(header + receive(server, struct.unpack("<H", header[6:8])[0] * 4))
    while True:
        packet = bytearray(receive(server, 32))
        if packet[0] & 0x7F in (REPLY, GENERIC_EVENT):
            packet += receive(server, struct.unpack("<I", packet[4:8])[0] * 4)
        packet = altered(packet, talk)
        if packet is not None:
            client.sendall(bytes(packet))


def relay(direction, source, target, talk):
    try:
        direction(source, target, talk)
    except (EOFError, OSError):
        pass
    for end in (source, target):
        try:
            end.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def listen():
    """A listening socket on a free X port of 127.0.0.1 (6000 and up)."""
    listener = socket.socket()
    for _ in range(200):
        port = random.randrange(6100, 16000)
        try:
            listener.bind(("127.0.0.1", port))
        except OSError:
            continue
        listener.listen(50)
        return listener, port
    sys.exit("no free port")


def main():
    x_socket, log_path, modes = sys.argv[1], sys.argv[2], set(sys.argv[3:])
    listener, port = listen()
    print(f"127.0.0.1:{port - 6000}", flush=True)
    with open(log_path, "a", encoding="utf-8") as log:
        while True:
            client, _ = listener.accept()
            server = socket.socket(socket.AF_UNIX)
            server.connect(x_socket)
            talk = Conversation(modes, log)
            for direction, source, target in ((forward_requests, client, server),
                                              (forward_answers, server, client)):
                threading.Thread(target=relay, args=(direction, source, target, talk),
                                 daemon=True).start()


if __name__ == "__main__":
    main()
