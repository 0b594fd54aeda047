# A relay card whose spare contacts are wired back to its modem inputs, served by pyserial's
# RFC 2217 server (serial.rfc2217.PortManager): the inputs reach the client in the server's
# modem-state notifications. One connection at a time on 127.0.0.1 at a port of the system's
# choosing, printed as the first line of standard output once it listens.
#
# Usage: rfc2217_card.py [--map 1=CTS,2=DSR,...] [--stuck N]
#   --map    which input each relay's contact closes (CTS, DSR, RI, CD); default 1=CTS,2=DSR
#   --stuck  relay N's contact is broken: its input never changes
#
# Frames as the simulated card takes them: "C" and a mask byte; each is answered
# "OK C <mask>" and CR LF.
import argparse
import queue
import socket
import threading

import serial.rfc2217

INPUTS = ("CTS", "DSR", "RI", "CD")


class Card:
    """The serial side as PortManager drives it: settings it may set, the inputs it reads."""

    def __init__(self, wiring, stuck):
        self.wiring = wiring  # relay number -> input name
        self.stuck = stuck
        self.relays = 0
        self.pending = bytearray()
        self.answers = queue.Queue()
        self.name = "card"
        self.baudrate = 9600
        self.bytesize = 8
        self.parity = "N"
        self.stopbits = 1
        self.rtscts = False
        self.xonxoff = False
        self.rts = True
        self.dtr = True
        self.break_condition = False

    def write(self, data):
        self.pending += data
        while len(self.pending) >= 2:
            at = self.pending.find(b"C")
            if at < 0:
                self.pending.clear()
                break
            if len(self.pending) < at + 2:
                del self.pending[:at]
                break
            self.relays = self.pending[at + 1]
            del self.pending[: at + 2]
            self.answers.put(b"OK C %02X\r\n" % self.relays)

    def _input(self, name):
        for relay, wired in self.wiring.items():
            if wired == name and relay != self.stuck:
                return bool(self.relays >> (relay - 1) & 1)
        return False

    cts = property(lambda self: self._input("CTS"))
    dsr = property(lambda self: self._input("DSR"))
    ri = property(lambda self: self._input("RI"))
    cd = property(lambda self: self._input("CD"))

    def reset_input_buffer(self):
        pass

    def reset_output_buffer(self):
        pass


class Connection:
    """The socket as PortManager writes to it, from either thread."""

    def __init__(self, sock):
        self.sock = sock
        self.lock = threading.Lock()

    def write(self, data):
        with self.lock:
            self.sock.sendall(data)


def serve(card, sock):
    connection = Connection(sock)
    manager = serial.rfc2217.PortManager(card, connection)
    alive = [True]

    def to_client():
        # The card's answers, and the inputs as they change, about every 2 ms.
        while alive[0]:
            try:
                data = card.answers.get(timeout=0.002)
                connection.write(b"".join(manager.escape(data)))
            except queue.Empty:
                pass
            except OSError:
                break
            try:
                manager.check_modem_lines()
            except OSError:
                break

    sender = threading.Thread(target=to_client, daemon=True)
    sender.start()
    try:
        while True:
            data = sock.recv(4096)
            if not data:
                break
            card.write(b"".join(manager.filter(data)))
    except OSError:
        pass
    alive[0] = False
    sender.join()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--map", default="1=CTS,2=DSR")
    ap.add_argument("--stuck", type=int, default=0)
    a = ap.parse_args()
    wiring = {}
    for item in a.map.split(","):
        relay, name = item.split("=")
        assert name in INPUTS, name
        wiring[int(relay)] = name
    card = Card(wiring, a.stuck)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print(listener.getsockname()[1], flush=True)
    while True:
        sock, _ = listener.accept()
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        serve(card, sock)
        sock.close()


main()
