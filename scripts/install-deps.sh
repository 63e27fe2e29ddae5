#!/bin/sh
# Installs the Debian packages listed in scripts/packages/*.list that are
# missing, then runs the set-up steps in scripts/setup.d/. Idempotent.
set -eu
here=$(cd "$(dirname "$0")" && pwd)

wanted=$(sed 's/#.*//' "$here"/packages/*.list | tr -s ' \t' '\n\n' | sed '/^$/d' | sort -u)
missing=""
for package in $wanted; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing="$missing $package"
    fi
done
if [ -n "$missing" ]; then
    echo "Installing:$missing"
    apt-get update
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive apt-get install -y $missing
fi

# The programs keep their settings, logs and pid files here; every desktop
# user writes there, so it is sticky like /tmp.
mkdir -p /var/vexa
chmod 1777 /var/vexa

for step in "$here"/setup.d/*.sh; do
    [ -e "$step" ] || continue
    sh "$step"
done
