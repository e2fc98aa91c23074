#!/usr/bin/python3
"""The workbench page in headless Chromium, against `gaugehost serve` on the
built modules: pilwen's pointer moves when its variable does, bexomar reads
"03" at 1638.3 and its card's reset, zoom and download work, zunep's click zone shows its event on hover and on a click,
tarnok's play button sweeps it, and (with --hostile) a gauge that faults
shows its picture and values as not current until reloaded.
Every wait is for a condition, with a generous limit (WAIT seconds), so
that a loaded machine slows the test but cannot fail it.
Logs the time from a control change to the new picture, and saves a
screenshot of the page.

  browser_test.py GAUGEHOST GAU_DIR [--hostile FILE] [--log FILE] [--screenshot FILE]...

Exits 77 (skipped) when Chromium, its driver or Selenium is missing:
tests/serve/browser_packages.sh installs them.
"""
import argparse
import glob
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

CHROMIUM = "/usr/bin/chromium"
DRIVER = "/usr/bin/chromedriver"
SKIP = 77
# The limit of every wait, in seconds: far above what any step takes.
WAIT = 120

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import Select, WebDriverWait
except ImportError:
    print("python3-selenium is not installed (tests/serve/browser_packages.sh)")
    sys.exit(SKIP)


def start_server(gaugehost, gau_dir, extra):
    modules = sorted(glob.glob(os.path.join(gau_dir, "*.gau"))) + extra
    server = subprocess.Popen([gaugehost, "serve", "--listen", "127.0.0.1:0", *modules],
                              stdout=subprocess.PIPE, text=True)
    url = server.stdout.readline().strip()
    if not url.startswith("http://127.0.0.1:"):
        server.kill()
        sys.exit(f"gaugehost serve printed {url!r}, not its address")
    return server, url


def api(url, path):
    with urllib.request.urlopen(url + "api/" + path, timeout=WAIT) as answer:
        return json.load(answer)


def browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                 "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync",
                 f"--user-data-dir={profile}", "--window-size=1640,1500"):
        options.add_argument(flag)
    driver = webdriver.Chrome(service=Service(executable_path=DRIVER), options=options)
    driver.set_script_timeout(WAIT)
    return driver


def wait(driver, condition):
    return WebDriverWait(driver, WAIT).until(condition)


# The picture of a card as rows of [r, g, b] at one gauge column, read from
# the <img> the page shows; null while the image is still loading.
COLUMN = """
const [gauge, x] = arguments;
const card = document.querySelector(`[data-gauge="${gauge}"]`);
const img = card.querySelector('.pic img');
if (!img.complete || !img.naturalWidth || !card.dataset.size) return null;
const zoom = img.naturalWidth / JSON.parse(card.dataset.size)[0];
const canvas = document.createElement('canvas');
canvas.width = img.naturalWidth;
canvas.height = img.naturalHeight;
const ctx = canvas.getContext('2d');
ctx.drawImage(img, 0, 0);
const rows = [];
for (let y = 0; y < img.naturalHeight; y += zoom) {
  const p = ctx.getImageData(x * zoom + zoom / 2, y + zoom / 2, 1, 1).data;
  rows.push([p[0], p[1], p[2]]);
}
return rows;
"""

# Sets a variable through the card's slider and waits for the new picture;
# returns the page's own measure of the time in between.
MOVE = """
const [gauge, id, value, done] = arguments;
const card = document.querySelector(`[data-gauge="${gauge}"]`);
const before = card.dataset.picture;
const range = card.querySelector(`input[type=range][data-var="${id}"]`);
range.value = value;
range.dispatchEvent(new Event('input'));
const wait = () => card.dataset.picture !== before
    ? done(window.workbench.latencies[window.workbench.latencies.length - 1])
    : setTimeout(wait, 1);
wait();
"""


def column(driver, gauge, x):
    """The column once the card's image has loaded."""
    return wait(driver, lambda d: d.execute_script(COLUMN, gauge, x))


def card(driver, gauge):
    return driver.find_element(By.CSS_SELECTOR, f'[data-gauge="{gauge}"]')


def set_field(driver, gauge, variable, text):
    """Types a value into the card's number field, as a user would."""
    c = card(driver, gauge)
    before = c.get_attribute("data-picture")
    field = c.find_element(By.CSS_SELECTOR, f'input[type=number][data-var="{variable}"]')
    field.clear()
    field.send_keys(text, Keys.ENTER)
    wait(driver, lambda d: c.get_attribute("data-picture") != before)


def pointer_row(driver):
    """pilwen's pointer: the middle of the longest run of light pixels down
    the strip's first columns (a scale mark there is one row high)."""
    rows = column(driver, "pilwen", 65)
    best, start = (0, 0), None
    for y, (r, g, b) in enumerate(rows + [[0, 0, 0]]):
        if min(r, g, b) > 90:
            start = y if start is None else start
        elif start is not None:
            best, start = max(best, (y - start, start)), None
    length, first = best
    assert length > 1, "no pointer in pilwen's strip"
    return first + (length - 1) / 2


def check(condition, message):
    if not condition:
        raise AssertionError(message)


# The PNG the card's download link holds: its first bytes and its size.
DOWNLOAD = """
const [gauge, done] = arguments;
const link = document.querySelector(`[data-gauge="${gauge}"] .download`);
fetch(link.href).then((r) => r.arrayBuffer()).then((b) =>
    done({href: link.href, name: link.download, head: Array.from(new Uint8Array(b, 0, 8)),
          bytes: b.byteLength}));
"""


def card_tools(driver, log):
    """bexomar's card: reset puts the preview value back, the zoom redraws
    the picture at the zoom chosen, and the link downloads that picture."""
    c = card(driver, "bexomar")
    drawn = c.get_attribute("data-picture")
    c.find_element(By.CSS_SELECTOR, ".reset").click()
    wait(driver, lambda d: c.get_attribute("data-picture") != drawn)
    texts = c.find_element(By.CSS_SELECTOR, ".readout").get_attribute("data-texts")
    check(texts == "10", f"after reset bexomar reads {texts!r}, not its preview's 10")
    field = c.find_element(By.CSS_SELECTOR, 'input[type=number][data-var="328"]')
    check(float(field.get_attribute("value")) == 8191.5, f"the reset field reads {field.get_attribute('value')}")

    width = int(api(driver.current_url, "gauges/bexomar")["size"][0])
    Select(c.find_element(By.CSS_SELECTOR, ".zoom")).select_by_value("3")
    img = c.find_element(By.CSS_SELECTOR, ".pic img")
    wait(driver, lambda d: d.execute_script("return arguments[0].naturalWidth", img) == width * 3)
    got = driver.execute_async_script(DOWNLOAD, "bexomar")
    check(got["href"].startswith("blob:") and got["name"].endswith(".png"), f"the link is {got}")
    check(got["head"] == [0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A], f"not a PNG: {got['head']}")
    log(f"bexomar: reset reads {texts!r}; zoom 3 draws {width * 3} pixels wide; "
        f"download {got['name']} ({got['bytes']} bytes)")


def faulted_card(driver, log):
    """The hostile gauge faults at 666: its card shows the fault and marks
    the picture and values as not current, until the module is reloaded."""
    c = card(driver, "hostile")
    drawn = c.get_attribute("data-picture")
    field = c.find_element(By.CSS_SELECTOR, 'input[type=number][data-var="1"]')
    field.clear()
    field.send_keys("666", Keys.ENTER)
    wait(driver, lambda d: c.get_attribute("data-stale") == "yes")
    fault = c.find_element(By.CSS_SELECTOR, ".fault")
    check(fault.is_displayed() and "guest fault" in fault.text, f"the fault reads {fault.text!r}")
    check("not current" in fault.text, f"the fault does not say the rest is stale: {fault.text!r}")
    opacity = driver.execute_script(
        "return getComputedStyle(arguments[0].querySelector('.pic img')).opacity", c)
    check(float(opacity) < 1, f"the stale picture is drawn as current (opacity {opacity})")
    check(c.get_attribute("data-picture") == drawn, "a faulted refresh gave a new picture")
    c.find_element(By.CSS_SELECTOR, ".reload").click()
    wait(driver, lambda d: c.get_attribute("data-stale") == "no")
    wait(driver, lambda d: c.get_attribute("data-picture") != drawn)
    # The reload builds the card afresh, in the same place.
    check(not c.find_element(By.CSS_SELECTOR, ".fault").is_displayed(),
          "the fault is still shown after the reload")
    log(f"hostile: fault shown, picture and values marked not current, reload clears it")


def run(args, driver, url, log):
    driver.get(url)
    wait(driver, lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-ready") == "yes")
    for gauge in ("pilwen", "bexomar", "zunep"):
        wait(driver, lambda d: card(d, gauge).get_attribute("data-picture"))

    # pilwen: the pointer follows variable 318 (up for positive values).
    set_field(driver, "pilwen", 318, "-8000")
    low = pointer_row(driver)
    set_field(driver, "pilwen", 318, "8000")
    high = pointer_row(driver)
    log(f"pilwen pointer: row {low} at 318=-8000, row {high} at 318=8000")
    check(low - high == 24, f"pilwen's pointer did not move up: rows {low} -> {high}")

    # bexomar: 1638.3 is the first detent.
    set_field(driver, "bexomar", 328, "1638.3")
    texts = card(driver, "bexomar").find_element(By.CSS_SELECTOR, ".readout")
    check(texts.get_attribute("data-texts") == "03", f"bexomar reads {texts.get_attribute('data-texts')!r}")
    check('"03"' in texts.text, f"bexomar's card shows {texts.text!r}")
    card_tools(driver, log)

    # zunep: the zone's event on hover, and on a click.
    zone = api(url, "gauges/zunep")["zones"][0]
    img = card(driver, "zunep").find_element(By.CSS_SELECTOR, ".pic img")
    ActionChains(driver).move_to_element(img).perform()
    hover = card(driver, "zunep").find_element(By.CSS_SELECTOR, ".hover")
    wait(driver, lambda d: "event" in hover.text)
    check(f"({zone['event']})" in hover.text, f"hover shows {hover.text!r}, not event {zone['event']}")
    img.click()
    event = card(driver, "zunep").find_element(By.CSS_SELECTOR, ".event")
    wait(driver, lambda d: "fires event" in event.text)
    check(f"({zone['event']})" in event.text, f"click shows {event.text!r}")
    log(f"zunep: hover {hover.text!r}; click {event.text!r}")

    # tarnok's play button sweeps its variable: new pictures keep coming and
    # the pointer moves, until stop.
    tarnok = card(driver, "tarnok")
    first = int(tarnok.get_attribute("data-picture"))
    start_row = column(driver, "tarnok", 3)
    play = tarnok.find_element(By.CSS_SELECTOR, ".play-button")
    play.click()
    wait(driver, lambda d: int(tarnok.get_attribute("data-picture")) >= first + 10)
    play.click()
    wait(driver, lambda d: play.text == "play")
    wait(driver, lambda d: column(d, "tarnok", 3) != start_row)
    log(f"tarnok: {int(tarnok.get_attribute('data-picture')) - first} new pictures while playing")

    # The time from a slider change to its new picture, as the page measures it.
    times = [driver.execute_async_script(MOVE, "pilwen", 318, -16384 + 32768 * (i % 41) / 40)
             for i in range(60)]
    times.sort()
    log(f"control change to new picture (pilwen, 60 slider moves): median "
        f"{statistics.median(times):.1f} ms, 90th percentile {times[int(len(times) * 0.9)]:.1f} ms, "
        f"fastest {times[0]:.1f} ms")

    if args.hostile:
        faulted_card(driver, log)

    # The screenshot: the whole page, pictures at readable values, zones
    # shown on zunep.
    set_field(driver, "pilwen", 318, "8192")
    height = driver.execute_script("return document.documentElement.scrollHeight")
    driver.set_window_size(1640, height + 140)
    ActionChains(driver).move_to_element(img).perform()
    wait(driver, lambda d: "event" in hover.text)
    for path in args.screenshot:
        driver.save_screenshot(path)
        log(f"screenshot: {path}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("gaugehost")
    parser.add_argument("gau_dir")
    parser.add_argument("--hostile", help="a module whose text callback faults when variable 1 is 666")
    parser.add_argument("--log")
    parser.add_argument("--screenshot", action="append", default=[])
    args = parser.parse_args()
    for need in (CHROMIUM, DRIVER):
        if not os.path.exists(need):
            print(f"{need} is missing (tests/serve/browser_packages.sh)")
            return SKIP

    lines = []

    def log(line):
        print(line, flush=True)
        lines.append(line)

    server, url = start_server(args.gaugehost, args.gau_dir, [args.hostile] if args.hostile else [])
    try:
        with tempfile.TemporaryDirectory() as profile:
            driver = browser(profile)
            try:
                run(args, driver, url, log)
            finally:
                driver.quit()
    finally:
        server.terminate()
        server.wait(10)
    if args.log:
        with open(args.log, "w") as out:
            out.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
