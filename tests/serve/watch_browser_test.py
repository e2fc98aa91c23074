#!/usr/bin/python3
"""The live loop in headless Chromium: `gaugehost serve --watch` on a scratch
copy of the project holding one gauge folder (bexomar), built there with the
modules-only build. Each round changes one line of the gauge's callback and
waits for the card to show the new text and picture by itself; then a
source that does not compile shows the build's error in the card (the last
module stays), a callback that faults shows its fault, and an edited
gauge.json reaches the card. Every wait is for a condition, with a limit.

Logs the time from saving the file to the new picture in the page, and the
build's own share of it (--report writes the figures as JSON, for
bench/watch_latency.sh).

  watch_browser_test.py GAUGEHOST --source DIR --fold-tool FILE [--cmake FILE]
                [--rounds N] [--log FILE] [--report FILE]

Exits 77 (skipped) when Chromium, its driver or Selenium is missing.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser_test as bt  # noqa: E402  (exits 77 itself without Selenium)
from selenium.webdriver.common.by import By  # noqa: E402

GAUGE = "bexomar"
# The callback's line that labels the band around 20 (the preview value
# 8191.5 scales to 20 exactly, so the card reads "10" until it changes).
BAND = "x = band(x, 19.0, 21.0, 10.0);"


# Labels the bands after it leave alone (a label of 14, say, falls in the
# next band and shows "05").
LABELS = [11, 12, 13, 17, 18, 19, 20, 21, 22, 23, 28, 32, 33] + list(range(37, 100))


def band(label):
    return BAND.replace("10.0", f"{label}.0")


def scratch_project(source, scratch):
    """The parts of the project a modules-only build reads, and one gauge."""
    for name in ("CMakeLists.txt",):
        shutil.copy(os.path.join(source, name), scratch)
    for name in ("cmake", "framework"):
        shutil.copytree(os.path.join(source, name), os.path.join(scratch, name))
    os.mkdir(os.path.join(scratch, "gauges"))
    shutil.copy(os.path.join(source, "gauges", "CMakeLists.txt"), os.path.join(scratch, "gauges"))
    shutil.copytree(os.path.join(source, "gauges", GAUGE), os.path.join(scratch, "gauges", GAUGE))


def run_checked(command, log):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        log(done.stdout)
        sys.exit(f"{command[0]} failed ({done.returncode})")


def configure(args, scratch, log):
    build = os.path.join(scratch, "build")
    run_checked([args.cmake, "-S", scratch, "-B", build, "-G", "Ninja",
                 f"-DCMAKE_TOOLCHAIN_FILE={scratch}/cmake/mingw-i686.cmake",
                 "-DGAU_MODULES=ON", f"-DGAU_FOLD_TOOL={args.fold_tool}",
                 "-DCMAKE_BUILD_TYPE=Release", f"-DGAU_OUTPUT_DIR={scratch}/gau"], log)
    run_checked([args.cmake, "--build", build, "--target", f"module_{GAUGE}"], log)
    return build


def write(path, text):
    """Saves as an editor would: the whole file rewritten in place."""
    with open(path, "w") as out:
        out.write(text)


def card_state(driver):
    return driver.execute_script(
        """const c = document.querySelector(`[data-gauge="${arguments[0]}"]`);
        return c && {texts: c.querySelector('.readout').dataset.texts || '',
                     picture: c.dataset.picture, at: Number(c.dataset.pictureAt || 0),
                     build: c.dataset.build, stale: c.dataset.stale,
                     state: c.querySelector('.build-state').textContent,
                     log: c.querySelector('.build-log').textContent,
                     fault: c.querySelector('.fault').hidden ? '' : c.querySelector('.fault').textContent,
                     shows: c.querySelector('.shows').textContent};""", GAUGE)


def until(driver, test, what):
    """Waits for test(card state); the failure names what was awaited and
    the last state seen."""
    seen = {}

    def probe(d):
        seen["last"] = card_state(d)
        return seen["last"] and test(seen["last"])
    try:
        bt.wait(driver, probe)
        return seen["last"]
    except Exception:
        raise AssertionError(f"waiting for {what}; the card: {seen.get('last')}")


def run(args, driver, url, source_file, data_file, log):
    driver.get(url)
    bt.wait(driver, lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-ready") == "yes")
    until(driver, lambda s: s["picture"] and s["texts"] == "10", "the first picture, reading 10")
    original = open(source_file).read()
    bt.check(BAND in original, f"{source_file} has no line {BAND!r}")

    # One-line changes to the callback: the card follows each by itself.
    figures = []
    for round_ in range(args.rounds):
        label = LABELS[round_ % len(LABELS)]
        before = card_state(driver)
        saved = time.time() * 1000
        write(source_file, original.replace(BAND, band(label)))
        state = until(driver, lambda s: s["texts"] == f"{label:02d}" and s["picture"] != before["picture"]
                      and s["at"] >= saved, f"the card to read {label:02d}")
        build = bt.api(url, f"gauges/{GAUGE}")["build"]
        bt.check(build["state"] == "built", f"the build reads {build}")
        figures.append({"save_to_picture_ms": state["at"] - saved, "build_s": build["seconds"]})
        log(f"round {round_ + 1}: saved to new picture {state['at'] - saved:.0f} ms "
            f"(change seen to build done {build['seconds'] * 1000:.0f} ms)")
    shown = card_state(driver)

    # A source that does not compile: the card shows the compiler's words and
    # keeps the module it had.
    write(source_file, original.replace(BAND, "x = band(x, 19.0, 21.0);"))
    failed = until(driver, lambda s: s["build"] == "failed", "the failed build in the card")
    bt.check("error" in failed["log"] and f"{GAUGE}.cpp" in failed["log"],
             f"the build's output is not shown: {failed['log'][-400:]!r}")
    bt.check(failed["texts"] == shown["texts"] and failed["picture"] == shown["picture"],
             "a failed build changed the gauge shown")
    log(f"build error shown: {failed['state']!r}")

    # A callback that faults: the rebuilt module's fault shows in the card.
    write(source_file, original.replace(BAND, BAND + " { volatile unsigned where = 0x100; x += *reinterpret_cast<const double*>(where); }"))
    until(driver, lambda s: s["build"] == "built" and "guest fault" in s["fault"] and s["stale"] == "yes",
          "the fault of the rebuilt module")
    log("fault of the rebuilt module shown")

    # The source as it was, and gauge.json's description edited: both reach
    # the card.
    write(source_file, original)
    until(driver, lambda s: s["build"] == "built" and not s["fault"] and s["texts"] == "10",
          "the card back at 10 with no fault")
    data = json.load(open(data_file))
    data["shows"] = "flap setting, edited under the watch"
    write(data_file, json.dumps(data, indent=2))
    until(driver, lambda s: s["shows"] == data["shows"], "the edited description")
    log("gauge.json re-read")
    return figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("gaugehost")
    parser.add_argument("--source", required=True, help="the project to copy the gauge from")
    parser.add_argument("--fold-tool", required=True)
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--log")
    parser.add_argument("--report")
    args = parser.parse_args()
    args.fold_tool = os.path.abspath(args.fold_tool)
    for need in (bt.CHROMIUM, bt.DRIVER):
        if not os.path.exists(need):
            print(f"{need} is missing (tests/serve/browser_packages.sh)")
            return bt.SKIP

    lines = []

    def log(line):
        print(line, flush=True)
        lines.append(line)

    with tempfile.TemporaryDirectory() as scratch:
        scratch_project(args.source, scratch)
        build = configure(args, scratch, log)
        module = os.path.join(scratch, "gau", f"{GAUGE}.gau")
        server = subprocess.Popen([args.gaugehost, "serve", "--watch", "--source", scratch,
                                   "--build", build, "--listen", "127.0.0.1:0", module],
                                  stdout=subprocess.PIPE, text=True)
        try:
            url = server.stdout.readline().strip()
            bt.check(url.startswith("http://127.0.0.1:"), f"serve printed {url!r}")
            with tempfile.TemporaryDirectory() as profile:
                driver = bt.browser(profile)
                try:
                    figures = run(args, driver, url,
                                  os.path.join(scratch, "gauges", GAUGE, f"{GAUGE}.cpp"),
                                  os.path.join(scratch, "gauges", GAUGE, "gauge.json"), log)
                finally:
                    driver.quit()
        finally:
            server.terminate()
            server.wait(10)
    ms = sorted(f["save_to_picture_ms"] for f in figures)
    log(f"saved to new picture over {len(ms)} rounds: median {statistics.median(ms):.0f} ms, "
        f"slowest {ms[-1]:.0f} ms")
    if args.log:
        with open(args.log, "w") as out:
            out.write("\n".join(lines) + "\n")
    if args.report:
        with open(args.report, "w") as out:
            json.dump(figures, out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
