# The lab engines' recipes of the README, as written there (docs/lab/), driven through the
# engines' own code from Debian on the simulated card: labgrid's ExternalPowerDriver through
# labgrid's Python API on a local environment file, pdudaemon's localcmdline driver through
# pdudaemon's own HTTP listener on loopback. The LAVA lines are text; only their presence in
# the README is checked.
#
# Usage: /usr/bin/python3 lab_engines.py TOLVANECTL RELAYCARD SOURCE_DIR
import os
import queue
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import urllib.request

try:
    import labgrid
    from labgrid import Environment
except ImportError:
    print("labgrid is not installed (python3-labgrid)")
    sys.exit(77)
PDUDAEMON = "/usr/sbin/pdudaemon"
if not os.path.exists(PDUDAEMON):
    print("pdudaemon is not installed")
    sys.exit(77)

ctl, relaycard, source = sys.argv[1:4]
recipes = os.path.join(source, "docs", "lab")
results = {"passed": 0, "failed": 0}


def check(what, ok, detail=""):
    results["passed" if ok else "failed"] += 1
    print(("PASS: " if ok else "FAIL: ") + what + ("" if ok else " " + detail), flush=True)


class Card:
    """The simulated card, with each change of its relays as a line to wait for."""

    def __init__(self, prefix):
        self.process = subprocess.Popen([relaycard, "--prefix", prefix], stdout=subprocess.PIPE,
                                        text=True, bufsize=1)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.expect("ready")

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line)

    def expect(self, part, timeout=20):
        """Waits for a line holding part (a guard against a hang, not a measure)."""
        seen = []
        while True:
            try:
                line = self.lines.get(timeout=timeout)
            except queue.Empty:
                return False, seen
            seen.append(line.strip())
            if part in line:
                return True, seen

    def stop(self):
        self.process.terminate()
        self.process.wait()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def readme_holds(name):
    # The recipe stands in the README as written: each line indented by four spaces.
    readme = open(os.path.join(source, "README.md"), encoding="utf-8").read()
    text = open(os.path.join(recipes, name), encoding="utf-8").read()
    block = "".join("    " + line if line.strip() else line for line in text.splitlines(True))
    return block in readme


def labgrid_recipe(work, card):
    env_file = os.path.join(work, "env.yaml")
    shutil.copy(os.path.join(recipes, "labgrid-env.yaml"), env_file)
    target = Environment(env_file).get_target("main")
    power = target.get_driver("ExternalPowerDriver")
    target.activate(power)
    power.on()
    check("labgrid on", *card.expect("1=on")[:1])
    power.off()
    check("labgrid off", *card.expect("1=off")[:1])
    power.on()
    card.expect("1=on")
    power.cycle()
    off, seen = card.expect("1=off")
    on, seen2 = card.expect("1=on")
    check("labgrid cycle: off, then on", off and on, repr(seen + seen2))
    # labgrid looks at the exit status: a command that fails fails the step.
    broken = os.path.join(work, "broken.yaml")
    with open(broken, "w") as f:
        f.write(open(env_file).read().replace("-p COM3", "-p COM9"))
    target = Environment(broken).get_target("main")
    power = target.get_driver("ExternalPowerDriver")
    target.activate(power)
    try:
        power.on()
        check("labgrid sees a failed command", False, "no exception")
    except subprocess.CalledProcessError as e:  # what labgrid's process wrapper raises
        check("labgrid sees a failed command", e.returncode == 1, repr(e))


def pdudaemon_recipe(work, card):
    port = free_port()
    conf = os.path.join(work, "pdudaemon.conf")
    text = open(os.path.join(recipes, "pdudaemon.conf")).read()
    with open(conf, "w") as f:
        f.write(text.replace("16421", str(port)))
    daemon = subprocess.Popen([PDUDAEMON, "--conf", conf], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    try:
        base = "http://127.0.0.1:%d/power/control/" % port

        def request(what, relay):
            # Until the listener is up the connection is refused; bounded, then a failure.
            for _ in range(200):
                try:
                    with urllib.request.urlopen(
                            base + "%s?hostname=tolvane&port=%s" % (what, relay), timeout=10) as r:
                        return r.status, r.read().decode()
                except urllib.error.URLError as e:
                    if not isinstance(e.reason, ConnectionRefusedError):
                        raise
                    if daemon.poll() is not None:
                        return None, "pdudaemon ended"
                    threading.Event().wait(0.05)
            return None, "no listener"

        status, body = request("on", 2)
        check("pdudaemon accepts on", status == 200, repr(body))
        check("pdudaemon on", *card.expect("2=on")[:1])
        status, body = request("off", 2)
        check("pdudaemon off", *card.expect("2=off")[:1])
        # The driver runs the command and looks at nothing it returns: a relay the card does
        # not have (a usage error, exit status 2) is accepted all the same.
        status, body = request("on", 7)
        check("pdudaemon accepts what tolvanectl refuses", status == 200, repr(body))
    finally:
        daemon.terminate()
        daemon.wait()


def main():
    work = tempfile.mkdtemp(prefix="tolvane-lab-")
    os.environ["XDG_DATA_HOME"] = work
    os.environ["PATH"] = os.path.dirname(os.path.abspath(ctl)) + os.pathsep + os.environ["PATH"]
    card = Card(os.path.join(work, "tolvane"))
    try:
        for name in ("labgrid-env.yaml", "pdudaemon.conf", "lava-device.jinja2"):
            check("the README holds " + name, readme_holds(name))
        # Once, as the README says: a state to start from.
        subprocess.run([ctl, "-p", "COM3", "-w", "0", "all-off"], check=True)
        labgrid_recipe(work, card)
        pdudaemon_recipe(work, card)
    finally:
        card.stop()
        shutil.rmtree(work, ignore_errors=True)
    print("%d passed, %d failed" % (results["passed"], results["failed"]))
    sys.exit(1 if results["failed"] else 0)


main()
