#!/usr/bin/env python3
"""Records the demo panel's real flight: the c172p in the air over the bay,
flown through the property server (flaps through their settings, a turn
each way, a climb and a descent, the landing light on and off) while
`gaugehost record` writes the feed as a flight file.

    tests/flightgear/record_flight.py build/bin/gaugehost panels/demo/real-flight.csv

The flight file's head names the command that recorded it.
"""

import os
import subprocess
import sys
import time

import simulator

# (seconds from the start, what to do): bank and pitch in degrees, the
# rest property values.
PLAN = [
    (0, {"flaps": 0, "throttle": 0.75, "bank": 0, "pitch": 2, "light": "false"}),
    (15, {"bank": -25}),                       # a turn to the left
    (45, {"bank": 0}),
    (55, {"throttle": 1.0, "pitch": 9}),       # a climb
    (85, {"pitch": 2, "throttle": 0.75}),
    (95, {"bank": 25}),                        # a turn to the right
    (125, {"bank": 0}),
    (135, {"throttle": 0.45, "pitch": -5}),    # a descent
    (165, {"pitch": 2, "throttle": 0.6}),
    (170, {"flaps": 0.333, "light": "true"}),  # the flaps through their settings
    (185, {"flaps": 0.667, "pitch": 0}),
    (200, {"flaps": 1.0, "pitch": -2}),
    (215, {"flaps": 0.667}),
    (225, {"flaps": 0.333, "pitch": 1}),
    (235, {"flaps": 0, "light": "false", "pitch": 2, "throttle": 0.75}),
    (250, {}),
]


def fly(props, pilot):
    start = time.monotonic()
    for at, step in PLAN:
        while time.monotonic() - start < at:
            time.sleep(0.1)
        simulator.log("at %3d s:" % at, step or "done")
        for key, value in step.items():
            if key == "bank":
                pilot.bank = value
            elif key == "pitch":
                pilot.pitch = value
            elif key == "flaps":
                props.set("/controls/flight/flaps", value)
            elif key == "throttle":
                props.set("/controls/engines/engine[0]/throttle", value)
            elif key == "light":
                props.set("/controls/lighting/landing-lights", value)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    gaugehost, out = sys.argv[1], sys.argv[2]
    feed = "panels/demo/flightgear.json"
    port = simulator.free_port(simulator.socket.SOCK_DGRAM)
    with simulator.Simulator(gaugehost, feed, port) as sim:
        seconds = PLAN[-1][0]
        command = [gaugehost, "record", feed, "--live", "udp:127.0.0.1:%d" % port, "-o", out,
                   "--for", str(seconds), "--wait", "60"]
        recorder = sim.group.start("gaugehost record", command)
        with simulator.Pilot(sim.props) as pilot:
            fly(sim.props, pilot)
        if recorder.wait(timeout=120) != 0:
            sys.exit("gaugehost record failed")
    # The flight file's head names the script too, beside gaugehost's line.
    text = open(out).read()
    with open(out + ".new", "w") as f:
        f.write("# recorded by tests/flightgear/record_flight.py %s %s, which ran:\n" % (gaugehost, out) + text)
    os.replace(out + ".new", out)


if __name__ == "__main__":
    main()
