"""tolvanectl serve against the programs that drive it, each started here on a free loopback
port: labgrid (a NetworkPowerPort of model rest, through labgrid's own environment file and
Python API), pdudaemon (its esphome driver, with digest authentication, and its localcmdline
driver running tolvanectl, both through pdudaemon's own HTTP listener), plain HTTP clients
for the refusals, and the simulated card, whose --verbose output shows every frame it gets.

    /usr/bin/python3 test_serve.py TOLVANECTL RELAYCARD
"""
import json
import os
import queue
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

CTL = RELAYCARD = None
# A guard against a hang, never a measure: every wait below ends on what it waits for.
GUARD_S = 20


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Lines:
    """A child's output stream, line by line, read on a thread of its own."""

    def __init__(self, stream):
        self.queue = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in iter(stream.readline, ""):
            self.queue.put(line.rstrip("\n"))
        self.queue.put(None)

    def wait_for(self, predicate, what):
        """The first line from now on that predicate takes; fails after GUARD_S."""
        end = time.monotonic() + GUARD_S
        while True:
            try:
                line = self.queue.get(timeout=max(0.0, end - time.monotonic()))
            except queue.Empty:
                raise AssertionError("no %s; seen: %r" % (what, self.seen[-20:]))
            if line is None:
                raise AssertionError("the stream ended before %s; seen: %r" % (what, self.seen[-20:]))
            self.seen.append(line)
            if predicate(line):
                return line


class Card:
    """The simulated card on COM3 of the prefix; frames() tells what reached it."""

    def __init__(self, prefix):
        self.proc = subprocess.Popen([RELAYCARD, "--prefix", prefix, "--port", "com3", "--verbose"],
                                     stdout=subprocess.PIPE, text=True)
        self.out = Lines(self.proc.stdout)
        self.out.wait_for(lambda l: l.startswith("ready "), "card ready")

    def frame(self):
        """The next frame the card got, as its hex text ("43 01")."""
        line = self.out.wait_for(lambda l: l.startswith("rx:"), "frame on the card")
        return line[len("rx: "):]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait()
        self.proc.stdout.close()


class Serve:
    """tolvanectl serve with its HTTP face on a port of its own choosing."""

    def __init__(self, env, args, expect_open=True):
        self.proc = subprocess.Popen([CTL, "--port", "COM3", "serve", "--http", "127.0.0.1:0"] + args,
                                     stderr=subprocess.PIPE, text=True, env=env)
        self.log = Lines(self.proc.stderr)
        line = self.log.wait_for(lambda l: "http: listening on 127.0.0.1:" in l, "HTTP listening")
        self.port = int(line.rsplit(":", 1)[1])
        self.base = "http://127.0.0.1:%d" % self.port
        if expect_open:
            self.log.wait_for(lambda l: "card: Com3 open" in l, "card open")

    def request(self, method, path, body=None, headers=None):
        """(status, body text) of one request."""
        req = urllib.request.Request(self.base + path, data=body, method=method, headers=headers or {})
        try:
            with urllib.request.urlopen(req, timeout=GUARD_S) as r:
                return r.status, r.read().decode()
        except urllib.error.HTTPError as e:
            return e.code, e.read().decode()

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        status = self.proc.wait(timeout=GUARD_S)
        self.proc.stderr.close()
        return status


class ServeTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.env = dict(os.environ, XDG_DATA_HOME=self.dir.name,
                        XDG_RUNTIME_DIR=os.path.join(self.dir.name, "run"))
        os.mkdir(self.env["XDG_RUNTIME_DIR"], 0o700)
        self.prefix = os.path.join(self.dir.name, "tolvane")
        self.card = Card(self.prefix)
        self.serve = None

    def tearDown(self):
        if self.serve:
            self.serve.stop()
        self.card.stop()
        self.dir.cleanup()

    def start(self, args=(), **kw):
        self.serve = Serve(self.env, ["--relay", "1=dut-power", "--relay", "2=fan",
                                      "--start-mask", "0"] + list(args), **kw)
        self.assertEqual(self.card.frame(), "43 00")  # the start mask
        return self.serve

    def secret(self, name, text):
        path = os.path.join(self.dir.name, name)
        with open(path, "w") as f:
            f.write(text + "\n")
        return path

    # --- the lab engines ---------------------------------------------------------------

    def test_labgrid_rest_power_port(self):
        from labgrid import Environment
        s = self.start()
        # The relay by number ({index}) and by name in the URL, as a labgrid user writes it.
        for host, index, frame in [("/relay/{index}/value", 1, "43 01"),
                                   ("/relay/fan/value", 1, "43 02")]:
            with self.subTest(host=host):
                path = os.path.join(self.dir.name, "env.yaml")
                with open(path, "w") as f:
                    f.write("targets:\n  main:\n    resources:\n      NetworkPowerPort:\n"
                            "        model: rest\n        host: '%s%s'\n        index: %d\n"
                            "    drivers:\n      NetworkPowerDriver: {}\n" % (s.base, host, index))
                target = Environment(path).get_target("main")
                power = target.get_driver("PowerProtocol")
                power.on()
                self.assertEqual(self.card.frame(), frame)
                self.assertTrue(power.get())
                power.off()
                self.assertEqual(self.card.frame(), "43 00")
                self.assertFalse(power.get())
                target.deactivate_all_drivers()

    def pdudaemon(self, pdus):
        port = free_port()
        conf = self.secret("pdudaemon.conf", json.dumps(
            {"daemon": {"hostname": "127.0.0.1", "port": port, "listener": "http"}, "pdus": pdus}))
        proc = subprocess.Popen(["/usr/sbin/pdudaemon", "--conf", conf, "--loglevel", "DEBUG"],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                env=self.env)
        self.addCleanup(lambda: (proc.terminate(), proc.wait(), proc.stdout.close()))
        Lines(proc.stdout).wait_for(lambda l: "Listening on" in l, "pdudaemon listening")
        return "http://127.0.0.1:%d" % port

    def pdu_request(self, base, request, hostname, port):
        url = "%s/power/control/%s?hostname=%s&port=%d" % (base, request, hostname, port)
        with urllib.request.urlopen(url, timeout=GUARD_S) as r:
            self.assertEqual(r.status, 200)

    def test_pdudaemon_esphome_with_digest(self):
        s = self.start(["--http-user", "pdu", "--http-password-file", self.secret("pw", "s3cret")])
        pdu = "127.0.0.1:%d" % s.port
        base = self.pdudaemon({pdu: {"driver": "esphome-http", "switch_ids": ["dut-power", "fan"],
                                     "username": "pdu", "password": "s3cret"}})
        self.pdu_request(base, "on", pdu, 2)
        self.assertEqual(self.card.frame(), "43 02")
        self.pdu_request(base, "off", pdu, 2)
        self.assertEqual(self.card.frame(), "43 00")

    def test_pdudaemon_localcmdline_through_the_service(self):
        # tolvanectl on the port the service holds: through its socket, not error 5.
        self.start()
        # The environment pdudaemon runs in names the prefix and the runtime folder.
        cmd = CTL + " -p COM3 --wait 0 %s %%s"
        base = self.pdudaemon({"bench": {"driver": "localcmdline", "cmd_on": cmd % "on",
                                         "cmd_off": cmd % "off"}})
        self.pdu_request(base, "on", "bench", 4)
        self.assertEqual(self.card.frame(), "43 08")
        self.pdu_request(base, "off", "bench", 4)
        self.assertEqual(self.card.frame(), "43 00")

    # --- what clients are refused -------------------------------------------------------

    def assert_nothing_reached_the_card(self, s):
        # A marker frame after the refusals: it is the first the card gets.
        self.assertEqual(s.request("PUT", "/relay/4/value", b"1")[0], 200)
        self.assertEqual(self.card.frame(), "43 08")

    def test_bad_requests_change_nothing(self):
        s = self.start()
        cases = [
            ("PUT", "/relay/dut-power/value", b"2", 400),
            ("PUT", "/relay/1/value", b"", 400),
            ("PUT", "/relay/1/value", b"on", 400),
            ("PUT", "/relay/1/value", b"1" * 100, 413),
            ("PUT", "/relay/5/value", b"1", 404),
            ("PUT", "/relay/0/value", b"1", 404),
            ("PUT", "/relay/nonesuch/value", b"1", 404),
            ("GET", "/relay/1/value/more", None, 404),
            ("POST", "/switch/dut-power/explode", b"", 404),
            ("POST", "/switch/nonesuch/turn_on", b"", 404),
            ("POST", "/card/other/switch/fan/turn_on", b"", 404),
            ("GET", "/relay/" + "x" * 600 + "/value", None, 414),
            ("DELETE", "/relay/1/value", None, 404),
        ]
        for method, path, body, status in cases:
            with self.subTest(method=method, path=path[:40], body=body[:8] if body else body):
                got, text = s.request(method, path, body)
                self.assertEqual(got, status, text)
                self.assertTrue(text.strip(), "a short reason")
                self.assertLess(len(text), 200)
        self.assertIsNone(s.proc.poll())
        self.assert_nothing_reached_the_card(s)

    def test_wrong_credentials_get_401(self):
        s = self.start(["--http-token-file", self.secret("token", "t0ken")])
        cases = [
            ({}, 401),
            ({"Authorization": "Bearer wrong"}, 401),
            ({"Authorization": "Bearer t0ken-and-more"}, 401),
            ({"Authorization": "Basic dXNlcjp0MGtlbg=="}, 401),  # user:t0ken, no user set
            ({"Authorization": "Digest username=\"x\""}, 401),
            ({"Authorization": "t0ken"}, 401),
        ]
        for headers, status in cases:
            with self.subTest(headers=headers):
                self.assertEqual(s.request("PUT", "/relay/1/value", b"1", headers)[0], status)
                self.assertEqual(s.request("GET", "/state", None, headers)[0], status)
        got, _ = s.request("PUT", "/relay/4/value", b"1", {"Authorization": "Bearer t0ken"})
        self.assertEqual(got, 200)
        self.assertEqual(self.card.frame(), "43 08")

    def test_wider_address_needs_credentials(self):
        r = subprocess.run([CTL, "--port", "COM3", "serve", "--http", "0.0.0.0:0"],
                           capture_output=True, text=True, env=self.env, timeout=GUARD_S)
        self.assertEqual(r.returncode, 2)
        self.assertIn("needs credentials", r.stderr)

    # --- faults -------------------------------------------------------------------------

    def test_card_vanished_and_back(self):
        s = self.start()
        self.assertEqual(s.request("PUT", "/relay/1/value", b"1")[0], 200)
        self.assertEqual(self.card.frame(), "43 01")
        self.card.stop()
        s.log.wait_for(lambda l: "card: Com3 lost" in l, "the card lost")
        # Meanwhile every request fails at once, and nothing is kept for later.
        status, text = s.request("PUT", "/relay/2/value", b"1")
        self.assertEqual(status, 503)
        self.assertIn("unavailable", text)
        state = json.loads(s.request("GET", "/state")[1])["cards"][0]
        self.assertFalse(state["available"])
        self.card = Card(self.prefix)
        s.log.wait_for(lambda l: "card: Com3 open" in l, "the card back")
        self.assertEqual(s.request("PUT", "/relay/3/value", b"1")[0], 200)
        self.assertEqual(self.card.frame(), "43 05")  # relay 2's request did not fire

    def test_unreachable_at_start_is_retried(self):
        self.card.stop()
        self.serve = s = Serve(self.env, [], expect_open=False)
        s.log.wait_for(lambda l: "unavailable" in l and "retrying" in l, "the card retried")
        self.assertEqual(s.request("PUT", "/relay/1/value", b"1")[0], 503)
        self.card = Card(self.prefix)
        s.log.wait_for(lambda l: "card: Com3 open" in l, "the card reached")
        self.assertEqual(s.request("POST", "/switch/1/toggle", b"")[0], 409)  # no state known yet
        self.assertEqual(s.request("PUT", "/relay/1/value", b"1")[0], 409)

    def test_sigterm_sends_the_stop_mask_before_exit(self):
        for sig, status in [(signal.SIGTERM, 143), (signal.SIGINT, 130)]:
            with self.subTest(signal=sig):
                s = self.start(["--stop-mask", "0x0A"])
                self.assertEqual(s.request("PUT", "/relay/1/value", b"1")[0], 200)
                self.assertEqual(self.card.frame(), "43 01")
                self.assertEqual(s.stop(sig), status)
                self.serve = None
                self.assertEqual(self.card.frame(), "43 0A")
                r = subprocess.run([CTL, "-p", "COM3", "state"], capture_output=True, text=True,
                                   env=self.env, timeout=GUARD_S)
                self.assertEqual(r.stdout, "COM3 0x0A 1=off 2=on 3=off 4=on\n")

    # --- the other clients of the card --------------------------------------------------

    def test_tolvanectl_through_the_service(self):
        self.start()

        def ctl(*args):
            return subprocess.run([CTL, "-p", "COM3"] + list(args), capture_output=True, text=True,
                                  env=self.env, timeout=GUARD_S)

        # The card's answer to the start mask is copied by the first command that waits.
        self.assertEqual(ctl("mask", "0").returncode, 0)
        self.assertEqual(self.card.frame(), "43 00")
        cases = [
            (("on", "dut-power", "3"), 0, "43 05", "OK C 05 relays 1010\n"),
            (("toggle", "fan"), 0, "43 07", "OK C 07 relays 1110\n"),
            (("off", "1"), 0, "43 06", "OK C 06 relays 0110\n"),
            (("--wait", "0", "mask", "0x09"), 0, "43 09", ""),
            (("state",), 0, None, "COM3 0x09 1=on 2=off 3=off 4=on\n"),
            (("on", "nonesuch"), 2, None, ""),
            (("send", "hello"), 1, None, ""),  # the port is held: error 5 as before
        ]
        for args, status, frame, out in cases:
            with self.subTest(args=args):
                r = ctl(*args)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertEqual(r.stdout, out)
                if frame:
                    self.assertEqual(self.card.frame(), frame)
        self.assertIn("win error code: 5", ctl("send", "hello").stderr)
        state = json.loads(self.serve.request("GET", "/state")[1])["cards"][0]
        self.assertEqual(state["mask"], 9)
        self.assertEqual([r["name"] for r in state["relays"]], ["dut-power", "fan", "", ""])


if __name__ == "__main__":
    CTL, RELAYCARD = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
