#!/bin/sh
# Screenshots of the scan application on a virtual X display, in English and
# in Chinese, into the folder given (default build/screenshots/):
#   LANG/0-program.png  the real VexaScan as it starts (needs /var/vexa and no
#                       other copy running)
#   LANG/N-*.png        every page of the window, from tests/client/screenshots.cpp
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$top/build/screenshots}
build=${VEXA_BUILD:-$top/build}
cmake --build "$build" --target VexaScan vexa_screenshots -j"${VEXA_JOBS:-3}" >/dev/null
mkdir -p "$out"
cat >"$out/.shoot.sh" <<SHOOT
#!/bin/sh
set -eu
for lang in en_US.UTF-8 zh_CN.UTF-8; do
    dir="$out/\${lang%%.*}"
    mkdir -p "\$dir"
    LANG=\$lang LC_ALL=\$lang QT_QPA_PLATFORM=xcb "$build/tests/client/vexa_screenshots" "\$dir" >/dev/null
    LANG=\$lang LC_ALL=\$lang QT_QPA_PLATFORM=xcb "$build/src/client/VexaScan" >/dev/null 2>&1 &
    app=\$!
    sleep 3
    import -window root -crop 500x540+0+0 "\$dir/0-program.png"
    kill \$app
    wait \$app 2>/dev/null || true
done
SHOOT
xvfb-run -a -s "-screen 0 1024x768x24" sh "$out/.shoot.sh"
rm -f "$out/.shoot.sh"
ls "$out"/*/*.png
