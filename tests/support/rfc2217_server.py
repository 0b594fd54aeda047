# pyserial's RFC 2217 server (serial.rfc2217.PortManager) in front of a serial device, for the
# network port tests: one connection at a time on 127.0.0.1 at a port of the system's
# choosing, printed as the first line of standard output once it listens.
# Usage: python3 rfc2217_server.py DEVICE
import socket
import sys
import threading

import errno

import serial
import serial.rfc2217


class Device(serial.Serial):
    """A device that may have no modem lines (a pty answers their ioctls with ENOTTY): they
    read as inactive and setting them does nothing, as a port without them behaves."""

    @staticmethod
    def _line(read):
        try:
            return read()
        except OSError as e:
            if e.errno in (errno.ENOTTY, errno.EINVAL):
                return False
            raise

    @property
    def cts(self):
        return self._line(lambda: serial.Serial.cts.fget(self))

    @property
    def dsr(self):
        return self._line(lambda: serial.Serial.dsr.fget(self))

    @property
    def ri(self):
        return self._line(lambda: serial.Serial.ri.fget(self))

    @property
    def cd(self):
        return self._line(lambda: serial.Serial.cd.fget(self))

    def _update_dtr_state(self):
        self._line(lambda: serial.Serial._update_dtr_state(self))

    def _update_rts_state(self):
        self._line(lambda: serial.Serial._update_rts_state(self))


def serve(device, connection):
    manager = serial.rfc2217.PortManager(device, connection)
    alive = [True]

    def to_client():
        while alive[0]:
            try:
                data = device.read(device.in_waiting or 1)
                if data:
                    connection.sendall(b"".join(manager.escape(data)))
            except (OSError, serial.SerialException):
                break

    reader = threading.Thread(target=to_client, daemon=True)
    reader.start()
    try:
        while True:
            data = connection.recv(4096)
            if not data:
                break
            device.write(b"".join(manager.filter(data)))
    except OSError:
        pass
    alive[0] = False
    reader.join()


class Connection:
    """The socket as PortManager writes to it."""

    def __init__(self, sock):
        self.sock = sock

    def write(self, data):
        self.sock.sendall(data)

    def sendall(self, data):
        self.sock.sendall(data)

    def recv(self, size):
        return self.sock.recv(size)


def main():
    device = Device(sys.argv[1], timeout=0.05)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print(listener.getsockname()[1], flush=True)
    while True:
        sock, _ = listener.accept()
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        serve(device, Connection(sock))
        sock.close()


main()
