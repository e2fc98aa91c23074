#!/usr/bin/env bash
# The Debian packages only the browser test needs, installed with apt-get as
# root when missing: Chromium, its WebDriver and Selenium for Python. The
# browser is Debian's; nothing else is downloaded.
set -euo pipefail
"$(dirname "$0")/../../tools/apt_install.sh" chromium chromium-driver python3-selenium
