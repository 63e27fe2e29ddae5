#!/bin/sh
# The localised CUPS listing needs the zh_CN.UTF-8 locale. Idempotent.
set -eu
if ! locale -a 2>/dev/null | grep -qix 'zh_CN\.utf8'; then
    localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
fi
