#!/usr/bin/env python3
"""Writes flight.csv, the demo panel's flight, from the key points below.

Each variable has its own key points (time in seconds, value); the file gets
one row at every time any variable has a key point, every other variable
interpolated there as the replay would, so the replay retraces the key points
exactly. Stepped variables (":step") change only at their key points.

    panels/demo/make_flight.py > panels/demo/flight.csv
"""

# Flap detents as bexomar shows them: the value that puts the flap lever in
# the middle of each label's band (16383 is fully down, "40").
FLAPS = {"00": 0, "01": 2048, "02": 4096, "05": 6144, "10": 8192, "15": 10240,
         "20": 10854, "25": 12287, "30": 14336, "40": 16383}

KEYS = {
    # Flaps: 15 for take-off, retracted detent by detent in the climb, run
    # out detent by detent on the approach, fully down for the landing.
    "328:step": [(0, 0), (4, FLAPS["15"]), (40, FLAPS["10"]), (48, FLAPS["05"]),
                 (56, FLAPS["02"]), (64, FLAPS["01"]), (72, FLAPS["00"]),
                 (138, FLAPS["01"]), (143, FLAPS["02"]), (148, FLAPS["05"]),
                 (153, FLAPS["10"]), (158, FLAPS["15"]), (162, FLAPS["20"]),
                 (166, FLAPS["25"]), (170, FLAPS["30"]), (174, FLAPS["40"])],
    # Vertical speed: the climb and the descent run past the tape's stops
    # (1950 up, -1900 down).
    "65": [(0, 0), (14, 0), (22, 1200), (30, 2000), (70, 2000), (90, 0), (120, 0),
           (132, -2000), (150, -2000), (168, -600), (176, -100), (180, 0), (186, 0)],
    # Fuel in three tanks, burning down across the five digits: 99500 to 500.
    "304": [(0, 48000), (10, 47600), (150, 0), (186, 0)],
    "303": [(0, 30000), (10, 29800), (170, 300), (186, 300)],
    "305": [(0, 21500), (10, 21400), (186, 200)],
    # pilwen's boxes and pointer: a number climbing with the aircraft, a
    # doubled power figure, a throttle fraction, and trim across its scale.
    "3": [(0, 0), (14, 0), (90, 85), (120, 85), (176, 0), (186, 0)],
    "337": [(0, 2), (10, 49.5), (30, 40), (90, 30), (120, 12), (176, 4), (186, 0)],
    "336": [(0, 0.2), (10, 1), (30, 0.75), (90, 0.6), (120, 0.3), (176, 0.1), (186, 0)],
    "318": [(0, 0), (14, 0), (30, 12000), (70, 16384), (90, 0), (120, 0),
            (140, -16384), (170, -6000), (186, 0)],
    # The lamp (lit at exactly 16383) and the button's light go off and on.
    "325:step": [(0, 16383), (20, 0), (100, 16383), (110, 0), (150, 16383)],
    "14:step": [(0, 0), (8, 16383), (40, 0), (95, 16383), (98, 0), (101, 16383),
                (104, 0), (140, 16383)],
    # The attitude face: nose up in the climb, a turn each way in the
    # cruise, nose down in the descent.
    "78": [(0, 0), (14, 0), (24, -25), (70, -25), (90, 0), (96, 0), (104, 8), (112, 0),
           (124, 8), (132, 30), (150, 30), (170, 5), (176, -10), (180, 0), (186, 0)],
    "80": [(0, 0), (92, 0), (100, 0.9), (108, 0.9), (114, 0), (118, -1.1), (126, -1.1),
           (132, 0), (186, 0)],
}


def value_at(points, t, stepped):
    before = [p for p in points if p[0] <= t]
    if not before:
        return points[0][1]
    t0, v0 = before[-1]
    after = [p for p in points if p[0] > t]
    if stepped or not after:
        return v0
    t1, v1 = after[0]
    return v0 + (v1 - v0) * (t - t0) / (t1 - t0)


def text(v):
    return ("%.6f" % v).rstrip("0").rstrip(".") if v != int(v) else str(int(v))


times = sorted({t for points in KEYS.values() for t, _ in points})
print("# The demo panel's flight (panels/demo/make_flight.py writes it).")
print(",".join(["time"] + list(KEYS)))
for t in times:
    print(",".join([text(t)] + [text(value_at(p, t, c.endswith(":step"))) for c, p in KEYS.items()]))
