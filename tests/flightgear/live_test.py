#!/usr/bin/env python3
"""The demo panel beside the real simulator, through gaugehost serve's API:

  live_test.py GAUGEHOST GAU_DIR SOURCE_DIR WORK_DIR

gaugehost serve takes the c172p's feed (panels/demo/flightgear.json) and
records it; the flaps are moved through the simulator's property server and
bexomar's text follows the flap position the simulator reports (the text
`gaugehost run` gives for that position); the aircraft banks each way and
lorvid's turn follows; after more than a minute the simulator stops, the
panel keeps its last values, and the recording replays to the frame the
page showed last. Exits 77 (skipped) without FlightGear or Xvfb.
"""

import json
import math
import os
import shutil
import signal
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import simulator  # noqa: E402

FLAPS = "/controls/flight/flaps"
FLAP_POSITION = "/surface-positions/flap-pos-norm"


def get(base, path):
    with urllib.request.urlopen(base + path, timeout=30) as answer:
        return json.load(answer)


def gauge(state, name):
    return next(g for g in state["frame"] if g["gauge"] == name)


def expected_text(gaugehost, gau, flaps):
    """bexomar's text for a flap position, from the gauge itself."""
    run = subprocess.run([gaugehost, "run", os.path.join(gau, "bexomar.gau"), "--set",
                          "328=%r" % flaps, "--json"], check=True, capture_output=True, text=True)
    return [e["text"] for e in json.loads(run.stdout)["elements"] if e.get("text") is not None]


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    gaugehost, gau, source, work = sys.argv[1:]
    if not os.access(simulator.FGFS, os.X_OK) or not shutil.which("Xvfb"):
        print("skipped: FlightGear or Xvfb is missing (tests/flightgear/install.sh installs them)")
        sys.exit(77)
    os.makedirs(work, exist_ok=True)
    demo = json.load(open(os.path.join(source, "panels/demo/panel.json")))
    for g in demo["gauges"]:
        g["module"] = os.path.join(gau, os.path.basename(g["module"]))
    panel = os.path.join(work, "panel.json")
    json.dump(demo, open(panel, "w"))
    feed = os.path.join(source, "panels/demo/flightgear.json")
    flight = os.path.join(work, "flight.csv")
    if os.path.exists(flight):
        os.unlink(flight)
    port = simulator.free_port(simulator.socket.SOCK_DGRAM)

    group = simulator.Group()
    try:
        serve = group.start("gaugehost serve", [
            gaugehost, "serve", "--panel", panel, "--live", "udp:127.0.0.1:%d" % port, "--feed", feed,
            "--record", flight, "--listen", "127.0.0.1:0"], stdout=subprocess.PIPE, text=True)
        base = serve.stdout.readline().strip().rsplit("/", 1)[0] + "/"
        simulator.log("serving", base)
        state = get(base, "api/panel")
        assert state["live"]["source"] == "udp:127.0.0.1:%d" % port, state["live"]
        assert state["live"]["silent"] and state["live"]["lines"] == 0, state["live"]

        with simulator.Simulator(gaugehost, feed, port) as sim:
            props = sim.props
            simulator.wait_for("the feed's first line", lambda: get(base, "api/panel")["live"]["lines"] > 0, 120)
            first = time.monotonic()
            with simulator.Pilot(props) as pilot:
                for target in (0.0, 0.333, 0.667, 1.0, 0.0):
                    props.set(FLAPS, target)
                    simulator.wait_for("flaps at %g" % target,
                                       lambda: abs(props.number(FLAP_POSITION) - target) < 0.005, 60)

                    def follows():
                        position = props.number(FLAP_POSITION)
                        state = get(base, "api/panel")
                        fed = state["live"]["values"]["flaps"]
                        if abs(fed - position * 16383) > 1:
                            return None
                        shown = gauge(state, "bexomar")["texts"]
                        return shown if shown == expected_text(gaugehost, gau, fed) else None

                    shown = simulator.wait_for("bexomar following flaps at %g" % target, follows, 30)
                    simulator.log("flaps %g: bexomar shows %s" % (target, shown))

                def turn():
                    return gauge(get(base, "api/panel"), "lorvid")["positions"][0][2]

                for bank in (20, -20, 0):
                    pilot.bank = bank

                    def banked():
                        roll = props.number("/orientation/roll-deg")
                        t = turn()
                        # The face turns against the bank: the turn is minus the roll in radians.
                        return abs(roll - bank) < 4 and abs(t + math.radians(roll)) < 0.08 and t

                    t = simulator.wait_for("lorvid turning with a bank of %d" % bank, banked, 90)
                    simulator.log("bank %d: lorvid's turn %.3f" % (bank, t))
                    if bank:
                        assert (t < -0.2) if bank > 0 else (t > 0.2), t
                # A minute and more of flight in the recording.
                while time.monotonic() - first < 65:
                    time.sleep(1)
            live = get(base, "api/panel")["live"]
            simulator.log("feed:", json.dumps({k: live[k] for k in ("lines", "per_second", "refused", "dropped")}))
            assert live["refused"]["total"] == 0, live["refused"]
        # The simulator stopped: the feed falls silent, the panel keeps its values.
        silent = simulator.wait_for("the feed falling silent",
                                    lambda: (lambda s: s if s["live"]["silent"] else None)(get(base, "api/panel")), 20)
        assert silent["live"]["silent_since"] is not None
        time.sleep(1.5)
        last = get(base, "api/panel")
        assert last["frame"] == silent["frame"], "the panel changed while the feed was silent"

        serve.send_signal(signal.SIGTERM)
        assert serve.wait(timeout=30) == 0, "gaugehost serve ended with %d" % serve.returncode
        assert os.path.exists(flight), "no recording"
        # The recording replays, and its last moment is the frame the page showed last.
        log = os.path.join(work, "replay.json")
        subprocess.run([gaugehost, "replay", panel, flight, "--fps", "2", "--json", log], check=True)
        frames = [json.loads(line.rstrip(",\n")) for line in open(log) if line.startswith('{"frame"')]
        span = frames[-1]["time"] - frames[0]["time"]
        assert span >= 60, "the recording spans %.1f s" % span
        texts = {tuple(gauge({"frame": f["gauges"]}, "bexomar")["texts"]) for f in frames}
        assert len(texts) >= 3, texts
        rows = [l for l in open(flight) if l[:1].isdigit()]
        t_end = rows[-1].split(",")[0]
        end = subprocess.run([gaugehost, "replay", panel, flight, "--from", t_end, "--to", t_end, "--json", "-"],
                             check=True, capture_output=True, text=True)
        final = json.loads(end.stdout)["frames"][-1]["gauges"]

        # pilwen's boxes keep their text when they have nothing to show for
        # a value, so they tell what came before the last row as well, which
        # a replay of that row alone cannot know; everything else is the
        # last row's values alone.
        def shown(frame):
            return [{k: g[k] for k in ("gauge", "texts", "states", "positions")
                     if not (g["gauge"] == "pilwen" and k == "texts")} for g in frame]

        assert shown(final) == shown(last["frame"]), \
            "the recording's last frame is not the page's:\n%s\n%s" % (shown(final), shown(last["frame"]))
        simulator.log("passed: %d rows over %.0f s replayed" % (len(rows), span))
    finally:
        group.stop()


if __name__ == "__main__":
    main()
