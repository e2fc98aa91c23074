#!/usr/bin/env bash
# Installs what the real-simulator test needs when it is missing (as root,
# Debian 12's own packages): the open simulator FlightGear with its data (the
# c172p among them; about 1.8 GB) and Xvfb, the X server it draws into
# without a screen.
set -euo pipefail
cd "$(dirname "$0")/../.."
tools/apt_install.sh flightgear flightgear-data-all xvfb
