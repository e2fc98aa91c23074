"""The open simulator run for our tests and recordings: Xvfb, then fgfs with
the c172p in the air, its property server on a loopback port and the feed's
generic protocol sending to gaugehost. Everything started here runs in
process groups of its own and is stopped on the way out, on failure and on
SIGINT or SIGTERM too. Waits are for conditions, with generous limits
(the simulator takes 50 to 250 s to start flying on a loaded machine).
"""

import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

DATA_DIR = "/usr/share/games/flightgear"
FGFS = "/usr/games/fgfs"


def log(*words):
    print("[simulator %5.1f s]" % (time.monotonic() - _T0), *words, flush=True)


_T0 = time.monotonic()


def free_port(kind=socket.SOCK_STREAM):
    """A port nothing on loopback uses now."""
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, condition, limit, every=0.5):
    """Polls condition until it returns something true; fails after limit s."""
    end = time.monotonic() + limit
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise TimeoutError("%s: not within %d s" % (what, limit))
        time.sleep(every)


class Group:
    """Processes started in sessions of their own, stopped together."""

    def __init__(self):
        self.processes = []

    def start(self, name, argv, **kwargs):
        p = subprocess.Popen(argv, start_new_session=True, **kwargs)
        log("started", name, "(process %d):" % p.pid, " ".join(argv))
        self.processes.append((name, p))
        return p

    def stop(self):
        for name, p in reversed(self.processes):
            if p.poll() is None:
                log("stopping", name, "(process %d)" % p.pid)
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for name, p in reversed(self.processes):
            try:
                p.wait(timeout=15)
            except subprocess.TimeoutExpired:
                log(name, "did not stop on SIGTERM; killing it")
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                p.wait()
        self.processes.clear()


class Properties:
    """The simulator's property server: one line a request over TCP."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=60)
        self.file = self.sock.makefile("rb")
        self.lock = threading.Lock()
        self.sock.sendall(b"data\r\n")  # raw values, no prompt

    def get(self, path):
        with self.lock:
            self.sock.sendall(("get %s\r\n" % path).encode())
            return self.file.readline().decode(errors="replace").strip()

    def number(self, path):
        text = self.get(path)
        try:
            return float(text)
        except ValueError:
            return {"true": 1.0, "false": 0.0}.get(text, float("nan"))

    def set(self, path, value):
        with self.lock:
            self.sock.sendall(("set %s %s\r\n" % (path, value)).encode())

    def close(self):
        try:
            self.sock.sendall(b"quit\r\n")
        except OSError:
            pass
        self.sock.close()


class Simulator:
    """Xvfb and fgfs with the feed's protocol; use as a context manager."""

    def __init__(self, gaugehost, feed, feed_port, name=None, start_limit=600):
        self.gaugehost = gaugehost
        self.feed = feed
        self.feed_port = feed_port
        self.name = name or "gaugehost-%d" % os.getpid()
        self.start_limit = start_limit
        self.group = Group()
        self.props = None
        self.protocol = os.path.join(DATA_DIR, "Protocol", self.name + ".xml")
        self.logfile = None

    def __enter__(self):
        previous = {}
        for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            previous[s] = signal.getsignal(s)
            signal.signal(s, self._on_signal)
        self._previous = previous
        try:
            self._start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()
        for s, handler in self._previous.items():
            signal.signal(s, handler)
        return False

    def _on_signal(self, number, frame):
        raise KeyboardInterrupt("signal %d" % number)

    def _start(self):
        if not os.access(FGFS, os.X_OK):
            raise RuntimeError("%s is missing: run tests/flightgear/install.sh" % FGFS)
        # The protocol file, written by gaugehost from the feed.
        option = subprocess.run(
            [self.gaugehost, "feed", self.feed, "--flightgear", self.name, "-o", self.protocol,
             "--to", "udp:127.0.0.1:%d" % self.feed_port],
            check=True, capture_output=True, text=True).stdout.strip()
        self.logfile = tempfile.NamedTemporaryFile(prefix="fgfs-", suffix=".log", delete=False)
        read_end, write_end = os.pipe()
        xvfb = self.group.start("Xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                          "640x480x24", "-nolisten", "tcp"],
                                pass_fds=(write_end,), stdout=self.logfile, stderr=self.logfile)
        os.close(write_end)
        display = b""
        while not display.endswith(b"\n"):
            chunk = os.read(read_end, 16)
            if not chunk:
                raise RuntimeError("Xvfb ended before it gave a display (log: %s)" % self.logfile.name)
            display += chunk
        os.close(read_end)
        env = dict(os.environ, DISPLAY=":" + display.decode().strip(), DBUS_FATAL_WARNINGS="0")
        self.props_port = free_port()
        self.fgfs = self.group.start(
            "fgfs", [FGFS, "--aircraft=c172p", "--airport=KSFO", "--in-air", "--altitude=3000",
                     "--vc=100", "--heading=280", "--disable-terrasync", "--disable-sound",
                     "--disable-ai-traffic", "--disable-real-weather-fetch", "--geometry=320x240",
                     "--timeofday=noon", option, "--props=%d" % self.props_port],
            env=env, stdout=self.logfile, stderr=self.logfile, stdin=subprocess.DEVNULL)
        log("fgfs's log:", self.logfile.name)

        def ended():
            if self.fgfs.poll() is not None:
                raise RuntimeError("fgfs ended (%d); its log: %s" % (self.fgfs.returncode, self.logfile.name))

        # The property server takes connections before the simulator
        # answers on them (it loads the scenery first): a request that is
        # not answered in time drops the connection, and the next try
        # opens a new one.
        def flying():
            ended()
            try:
                if not self.props:
                    self.props = Properties(self.props_port)
                if self.props.get("/sim/fdm-initialized") not in ("true", "1"):
                    return False
                first = self.props.number("/sim/time/elapsed-sec")
                time.sleep(1)
                return self.props.number("/sim/time/elapsed-sec") > first
            except OSError:
                if self.props:
                    self.props.sock.close()
                self.props = None
                return False

        wait_for("the c172p flying", flying, self.start_limit, every=1)
        log("flying after %.0f s" % (time.monotonic() - _T0))
        # A full load of fuel, so that the fuel readout shows its tanks.
        for tank in (0, 1):
            self.props.set("/consumables/fuel/tank[%d]/level-gal_us" % tank, 20)

    def stop(self):
        if self.props:
            self.props.close()
            self.props = None
        self.group.stop()
        try:
            os.unlink(self.protocol)
        except FileNotFoundError:
            pass
        except PermissionError:
            pass


class Pilot:
    """Flies the c172p through the property server: holds a bank angle with
    the ailerons and a pitch angle with the elevator, twenty times a second,
    each a proportional term damped by the rate of roll or pitch (the c172p
    answers 0.1 of aileron with some 30 degrees a second of roll)."""

    def __init__(self, props):
        self.props = props
        self.bank = 0.0
        self.pitch = 3.0
        self.stopping = False
        self.thread = threading.Thread(target=self._fly, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stopping = True
        self.thread.join()
        return False

    def _fly(self):
        p = self.props
        roll_sum = pitch_sum = 0.0  # integrals of the errors, degree seconds, bounded
        dt = 0.05
        while not self.stopping:
            roll, roll_rate = p.number("/orientation/roll-deg"), p.number("/orientation/roll-rate-degps")
            pitch, pitch_rate = p.number("/orientation/pitch-deg"), p.number("/orientation/pitch-rate-degps")
            roll_sum = max(-60.0, min(60.0, roll_sum + (self.bank - roll) * dt))
            pitch_sum = max(-40.0, min(40.0, pitch_sum + (self.pitch - pitch) * dt))
            aileron = 0.006 * (self.bank - roll) + 0.003 * roll_sum - 0.006 * roll_rate
            # Negative elevator raises the nose.
            elevator = -0.012 * (self.pitch - pitch) - 0.006 * pitch_sum + 0.02 * pitch_rate
            p.set("/controls/flight/aileron", "%.4f" % max(-0.3, min(0.3, aileron)))
            p.set("/controls/flight/elevator", "%.4f" % max(-0.4, min(0.4, elevator)))
            time.sleep(dt)
