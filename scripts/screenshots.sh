#!/bin/sh
# Screenshots of the scan application on a virtual X display, in English and
# in Chinese, into the folder given (default build/screenshots/):
#   LANG/0-program.png  the real VexaScan program as it starts
#   LANG/N-*.png        the real window through its pages: main page, preview,
#                       policy list, advanced page, image page, cover panel
#                       scanning and asking to go on, crop dialog
#                       (tests/client/screenshots.cpp)
# Everything runs in private mount and network namespaces with fresh /tmp,
# /usr/local and /var/vexa: the simulated scanner sits at the backend's path
# and a printer list names it, so the window finds, previews and scans as it
# does for a user, and nothing of this machine's scanners, settings or scan
# log is used or changed. Needs root, or user namespaces for an ordinary user.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$top/build/screenshots}
build=${VEXA_BUILD:-$top/build}
cmake --build "$build" --target VexaScan vexa_screenshots sane-vexa -j"${VEXA_JOBS:-3}" >/dev/null
mkdir -p "$out"
out=$(cd "$out" && pwd)
build=$(cd "$build" && pwd)
for folder in "$out" "$build"; do
    case "$folder/" in
    /tmp/* | /usr/local/* | /var/vexa/*)
        echo "screenshots.sh: $folder lies where the shots run on fresh folders" >&2
        exit 1
        ;;
    esac
done

cat >"$out/.shoot.sh" <<SHOOT
#!/bin/sh
set -eu
mount -t tmpfs -o mode=1777 tmpfs /tmp
mount -t tmpfs tmpfs /usr/local
mkdir -p /usr/local/vexa/lib
cp "$build/sim/sane/sane-vexa.so" /usr/local/vexa/lib/sane-vexa.so
if [ -d /var/vexa ]; then
    mount -t tmpfs -o mode=1777 tmpfs /var/vexa
fi
mkdir -p /tmp/.vexa/VezerIdavaraDevidu/Temp
printf '[printers]\nCount=1\n' >/tmp/.vexa/VezerIdavaraDevidu/Temp/printerlist.ini
export VEXA_SANE_SIM_CONFIG=/tmp/sim-sane.conf
printf 'device = vexa:QX410:usb-001, feeder, QX410\n' >"\$VEXA_SANE_SIM_CONFIG"
export QT_QPA_PLATFORM=xcb QT_LOGGING_RULES='*.debug=false'
cat >/tmp/languages.sh <<'LANGUAGES'
set -eu
for lang in en_US.UTF-8 zh_CN.UTF-8; do
    dir="$out/\${lang%%.*}"
    mkdir -p "\$dir"
    # Each language starts as a first start: no settings, no log.
    rm -f /var/vexa/scanApp.conf /var/vexa/scanAppLog.log
    LANG=\$lang LC_ALL=\$lang "$build/tests/client/vexa_screenshots" "\$dir" >/dev/null
    if [ -d /var/vexa ]; then
        rm -f /var/vexa/scanApp.conf
        LANG=\$lang LC_ALL=\$lang "$build/src/client/VexaScan" >/dev/null 2>&1 &
        app=\$!
        sleep 3
        import -window root -crop 500x540+0+0 "\$dir/0-program.png"
        kill \$app
        wait \$app 2>/dev/null || true
    fi
done
LANGUAGES
xvfb-run -a -s "-screen 0 1024x768x24" sh /tmp/languages.sh
SHOOT

if [ "$(id -u)" = 0 ]; then
    unshare -m -n --propagation private sh "$out/.shoot.sh"
else
    unshare -r -m -n --propagation private sh "$out/.shoot.sh"
fi
rm -f "$out/.shoot.sh"
ls "$out"/*/*.png
