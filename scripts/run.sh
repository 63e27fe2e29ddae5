#!/bin/sh
# Installs what is missing, builds everything and starts the scan application.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top"/scripts/install-deps.sh
"$top"/scripts/build.sh "$top/build"
"$top"/scripts/install-sim-backend.sh "$top/build/sim/sane/sane-vexa.so"
app="$top/build/src/client/VexaScan"
if [ ! -x "$app" ]; then
    echo "Built the suite. The scan application is not part of it yet; this command will start $app."
    exit 0
fi
# The application lists scanners when the print service's printer list
# appears; without the service running, make an empty one.
list=/tmp/.vexa/VezerIdavaraDevidu/Temp/printerlist.ini
if [ ! -e "$list" ]; then
    mkdir -p "$(dirname "$list")"
    : >"$list"
fi
# Without an installed OCR engine, use the stand-in over tesseract.
if ! command -v vexaocr >/dev/null 2>&1; then
    PATH="$top/build/sim/ocr:$PATH"
    export PATH
fi
if [ -z "${DISPLAY:-}" ]; then
    echo "No DISPLAY: starting VexaScan on a virtual X display."
    exec xvfb-run -a "$app"
fi
exec "$app"
