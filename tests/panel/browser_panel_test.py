#!/usr/bin/python3
"""The panel page in headless Chromium, against `gaugehost serve --panel` on
the demo panel and its flight: scrubbing the timeline to a time shows the
texts the frame log has at that time; play moves the time on and pause stops
it; a click on the panel names the gauge there and its zone's event; the
server's root leads to the panel page; and (with --hostile) a gauge that
faults is named, the last picture kept greyed and the gauges not refreshed
through marked as not current, until a good refresh.
Every wait is for a condition, with a generous limit (WAIT seconds).

  browser_panel_test.py GAUGEHOST GAU_DIR SOURCE_DIR [--hostile GAU] [--screenshot FILE]

Exits 77 (skipped) when Chromium, its driver or Selenium is missing:
tests/serve/browser_packages.sh installs them.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
import urllib.request

# The workbench's browser test starts Chromium the same way.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "serve"))
import browser_test as bt  # noqa: E402  (exits 77 itself without Selenium)
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

WAIT = bt.WAIT
# The time the test scrubs to, seconds into the demo flight: flaps at 05,
# the fuel near 73000, the climb past the tape's upper stop.
SCRUB_TO = 49.5


# Where the hostile gauge sits, first on the panel, in a corner no other
# gauge takes.
HOSTILE_AT = [24, 272]


def demo_panel(gau_dir, source_dir, folder, hostile=None):
    """The demo panel with its modules taken from this build, and the
    hostile gauge first when given."""
    with open(os.path.join(source_dir, "panels/demo/panel.json")) as f:
        panel = json.load(f)
    for g in panel["gauges"]:
        g["module"] = os.path.join(os.path.abspath(gau_dir), os.path.basename(g["module"]))
    if hostile:
        panel["gauges"].insert(0, {"module": os.path.abspath(hostile), "at": HOSTILE_AT, "size": [40, 20]})
    path = os.path.join(folder, "demo.json")
    with open(path, "w") as f:
        json.dump(panel, f)
    return path


def frame_log_texts(gaugehost, panel, flight, t):
    """Each gauge's texts in the frame log at time t, as the page shows them."""
    log = json.loads(subprocess.run(
        [gaugehost, "replay", panel, flight, "--from", str(t), "--to", str(t), "--json", "-"],
        check=True, capture_output=True, text=True).stdout)
    (frame,) = log["frames"]
    return [" ".join(json.dumps(t) for t in g["texts"]) for g in frame["gauges"]]


def page_texts(driver):
    # Read in one step in the page: the table is rebuilt as frames arrive, so
    # cells found first and read one by one may be gone by their turn.
    return driver.execute_script(
        "return Array.from(document.querySelectorAll('#frame td.texts'), c => c.innerText)")


def set_variable(driver, var, value):
    driver.execute_script(
        "const r = document.querySelector(`input[type=range][data-variable='${arguments[0]}']`);"
        "r.value = arguments[1]; r.dispatchEvent(new Event('input'));", var, value)


def hostile_fault(driver, wait):
    """The hostile gauge faults at 666: the page names it where it sits,
    keeps the last picture greyed and marks every gauge not current (it is
    first, so none was refreshed through); back at 0 all is current again."""
    img = driver.find_element(By.ID, "panel-img")
    wait(lambda d: img.get_attribute("complete") and img.get_attribute("src"))
    before = img.get_attribute("src")
    set_variable(driver, 1, 666)
    fault = driver.find_element(By.ID, "fault")
    place = "read_outside.gau at [%d, %d]" % tuple(HOSTILE_AT)
    wait(lambda d: fault.is_displayed() and place in fault.text)
    assert "guest fault" in fault.text and "not current" in fault.text, fault.text
    pic = driver.find_element(By.ID, "panel-pic")
    assert pic.get_attribute("data-stale") == "yes"
    assert img.get_attribute("src") == before, "the picture changed after the fault"
    rows = driver.find_elements(By.CSS_SELECTOR, "#frame tbody tr")
    assert [r.get_attribute("data-current") for r in rows] == ["no"] * len(rows)
    print("fault:", fault.text)
    set_variable(driver, 1, 0)
    wait(lambda d: not fault.is_displayed() and pic.get_attribute("data-stale") == "no")
    wait(lambda d: img.get_attribute("src") != before)
    rows = driver.find_elements(By.CSS_SELECTOR, "#frame tbody tr")
    assert [r.get_attribute("data-current") for r in rows] == ["yes"] * len(rows)
    print("back at 0: the fault gone, a new picture, every gauge current")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("gaugehost")
    parser.add_argument("gau_dir")
    parser.add_argument("source_dir")
    parser.add_argument("--hostile", help="a module whose text callback faults when variable 1 is 666")
    parser.add_argument("--screenshot")
    args = parser.parse_args()
    if not (os.path.exists(bt.CHROMIUM) and os.path.exists(bt.DRIVER)):
        print("chromium or chromium-driver is not installed (tests/serve/browser_packages.sh)")
        return bt.SKIP
    with tempfile.TemporaryDirectory() as folder:
        panel = demo_panel(args.gau_dir, args.source_dir, folder, args.hostile)
        flight = os.path.join(args.source_dir, "panels/demo/flight.csv")
        want = frame_log_texts(args.gaugehost, panel, flight, SCRUB_TO)
        server = subprocess.Popen([args.gaugehost, "serve", "--listen", "127.0.0.1:0", "--panel", panel,
                                   "--flight", flight], stdout=subprocess.PIPE, text=True)
        driver = None
        try:
            url = server.stdout.readline().strip()
            if not url.startswith("http://127.0.0.1:") or not url.endswith("/panel.html"):
                sys.exit(f"gaugehost serve printed {url!r}, not the panel page's address")
            driver = bt.browser(os.path.join(folder, "profile"))
            wait = lambda condition: bt.wait(driver, condition)  # noqa: E731
            # The root, with a panel and no gauges of its own, leads to the panel.
            driver.get(url.replace("panel.html", ""))
            wait(lambda d: d.current_url == url)
            print("the server's root leads to", url)
            wait(lambda d: len(page_texts(d)) == len(want))
            # The flight starts at its first row, which differs from the frame scrubbed to.
            assert page_texts(driver) != want, page_texts(driver)

            # Scrub: the timeline moved to the time, as a user drags it.
            driver.execute_script(
                "const t = document.getElementById('timeline');"
                "t.value = arguments[0]; t.dispatchEvent(new Event('input'));", SCRUB_TO)
            wait(lambda d: page_texts(d) == want)
            shown = driver.execute_script("return window.panelPage.shown().time")
            assert shown == SCRUB_TO, shown
            print(f"at {SCRUB_TO} s the page shows the frame log's texts: {want}")

            # Play moves the time on; pause holds it.
            driver.find_element(By.ID, "play").click()
            wait(lambda d: d.execute_script("return window.panelPage.shown().time") > SCRUB_TO + 1)
            driver.find_element(By.ID, "play").click()
            wait(lambda d: d.find_element(By.ID, "play").text == "play")
            # A seek already sent when pause was pressed may still land.
            time.sleep(1.0)
            held = driver.execute_script("return window.panelPage.shown().time")
            time.sleep(1.0)
            later = driver.execute_script("return window.panelPage.shown().time")
            assert later == held, (held, later)
            print(f"played to {held} s and held there")

            # A click on zunep's button names it and its zone's event.
            state = json.load(urllib.request.urlopen(url.replace("panel.html", "api/panel"), timeout=WAIT))
            zone = next(z for z in state["zones"] if state["gauges"][z["gauge"]]["gauge"] == "zunep")
            img = driver.find_element(By.ID, "panel-img")
            scale = img.size["width"] / state["size"][0]
            ActionChains(driver).move_to_element_with_offset(
                img, (zone["x"] + zone["width"] / 2) * scale - img.size["width"] / 2,
                (zone["y"] + zone["height"] / 2) * scale - img.size["height"] / 2).click().perform()
            event = "event 0x%X" % zone["event"]
            wait(lambda d: event in d.find_element(By.ID, "panel-event").text)
            print("click:", driver.find_element(By.ID, "panel-event").text)
            if args.hostile:
                hostile_fault(driver, wait)
            if args.screenshot:
                driver.save_screenshot(args.screenshot)
        finally:
            if driver:
                driver.quit()
            server.kill()
            server.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
