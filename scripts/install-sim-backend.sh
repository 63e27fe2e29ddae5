#!/bin/sh
# Puts the simulated scanner backend (sim/sane) at the maker's fixed path when
# no backend is installed there, so the scan application finds a scanner on a
# machine without hardware. An installed backend is never replaced; only an
# earlier copy of the simulated one is brought up to date.
# Usage: install-sim-backend.sh BUILT_LIBRARY
set -eu
simulated=$1
backend=/usr/local/vexa/lib/sane-vexa.so
marker=VEXA-SIMULATED-SANE-BACKEND

if ! grep -qa "$marker" "$simulated"; then
    echo "$simulated is not the simulated backend" >&2
    exit 1
fi
if [ ! -e "$backend" ] && [ ! -L "$backend" ]; then
    install -D -m 0644 "$simulated" "$backend"
    echo "No scanner backend at $backend: installed the simulated one" \
        "(set VEXA_SANE_SIM_CONFIG to describe other scanners)."
elif [ -f "$backend" ] && [ ! -L "$backend" ] && grep -qa "$marker" "$backend"; then
    cmp -s "$simulated" "$backend" || install -m 0644 "$simulated" "$backend"
else
    echo "Using the scanner backend installed at $backend."
fi
