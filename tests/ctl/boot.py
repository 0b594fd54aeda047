# A board under test for tolvanectl cycle: the simulated card switches its power, and its
# console is a pty linked as a COM name that goes away while the power is off and comes back
# with it, printing its boot lines.
#
# Usage: boot.py RELAYCARD PREFIX [--relay N] [--console comN] [--banner TEXT]
#                [--absent] [--quiet-boot] [--closed]
#
# The card is linked as com3. Standard output gets one line per step the test can wait for:
# "ready" (the card and, unless --absent, the console are linked), "powered" or "unpowered"
# (the first state the card was set to), "off" and "on" (the power went, came back), "console" (the console was opened and set up after the power came back),
# "banner" (the boot lines were written). --absent: no console until the power comes on the
# first time. --quiet-boot: the console comes back but prints nothing. --closed: the board is
# wired through the normally-closed contact (powered while the relay is off).
import argparse
import ctypes
import os
import pty
import select
import signal
import subprocess
import sys
import termios
import tty


def die_with_parent():
    # The card goes when the board does, however the board ends (PR_SET_PDEATHSIG).
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)


def say(word):
    print(word, flush=True)


class Console:
    def __init__(self, link):
        self.link = link
        self.master = None

    def appear(self):
        master, slave = pty.openpty()
        tty.setraw(slave)
        name = os.ttyname(slave)
        os.close(slave)
        tmp = self.link + ".new"
        os.symlink(name, tmp)
        os.replace(tmp, self.link)
        self.master = master

    def vanish(self):
        if self.master is not None:
            os.unlink(self.link)
            os.close(self.master)
            self.master = None

    def settled(self):
        # Held open (no hang-up on the master) with the console's rate set: the program has
        # the line, and what is written now reaches it raw.
        if self.master is None:
            return False
        p = select.poll()
        p.register(self.master, select.POLLHUP)
        if any(ev & select.POLLHUP for _, ev in p.poll(0)):
            return False
        return termios.tcgetattr(self.master)[5] == termios.B115200

    def write(self, data):
        os.write(self.master, data)

    def drain(self):
        # What the program sends to the console is read and dropped.
        if self.master is None:
            return
        try:
            while select.select([self.master], [], [], 0)[0]:
                if not os.read(self.master, 4096):
                    break
        except OSError:
            pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("relaycard")
    ap.add_argument("prefix")
    ap.add_argument("--relay", type=int, default=1)
    ap.add_argument("--console", default="com5")
    ap.add_argument("--banner", default="Welcome\r\nboard login: ")
    ap.add_argument("--absent", action="store_true")
    ap.add_argument("--quiet-boot", action="store_true")
    ap.add_argument("--closed", action="store_true")
    a = ap.parse_args()
    # Ended by the test: the card goes too, and takes its link with it.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))

    devices = os.path.join(a.prefix, "tolvane", "dosdevices")
    os.makedirs(devices, exist_ok=True)
    card = subprocess.Popen([a.relaycard, "--prefix", os.path.join(a.prefix, "tolvane")],
                            stdout=subprocess.PIPE, text=True, bufsize=1,
                            preexec_fn=die_with_parent)
    console = Console(os.path.join(devices, a.console))
    try:
        line = card.stdout.readline()
        if not line.startswith("ready"):
            sys.exit("boot.py: the card did not start")
        if not a.absent:
            console.appear()
        say("ready")
        powered = None
        booting = False
        while True:
            ready, _, _ = select.select([card.stdout], [], [], 0.005)
            if ready:
                line = card.stdout.readline()
                if not line:
                    break
                if line.startswith("relays:"):
                    on = f" {a.relay}=on" in line
                    now = on != a.closed
                    if powered is None:
                        # The state the test starts from: the board is as it is.
                        powered = now
                        say("powered" if now else "unpowered")
                    elif now != powered:
                        powered = now
                        if now:
                            say("on")
                            if console.master is None:
                                console.appear()
                            booting = not a.quiet_boot
                        else:
                            say("off")
                            console.vanish()
                            booting = False
            console.drain()
            if booting and console.settled():
                say("console")
                console.write(b"U-Boot SPL\r\nStarting kernel ...\r\n")
                console.write(a.banner.encode())
                say("banner")
                booting = False
    finally:
        card.terminate()
        card.wait()
        console.vanish()


if __name__ == "__main__":
    main()
