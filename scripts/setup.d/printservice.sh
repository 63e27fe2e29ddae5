#!/bin/sh
# Locales of the print-side tests: the CUPS tools translate their listings,
# and the queue list must hold on Chinese, German and Japanese desktops alike.
# Idempotent.
set -eu
for locale in zh_CN de_DE ja_JP; do
    if ! locale -a 2>/dev/null | grep -qix "$locale\\.utf8"; then
        localedef -i "$locale" -f UTF-8 "$locale.UTF-8"
    fi
done
