#!/usr/bin/env bash
# Checks that need no build: every source file is formatted as .clang-format says, and no
# file of src/ includes a layer above its own. The layers, from the top:
#   ui, cli -> engine -> jobs -> device -> store -> common
# and only ui may use Qt Widgets.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0

# Formatting.
mapfile -t sources < <(git ls-files -- '*.cpp' '*.h')
if ! clang-format --dry-run -Werror "${sources[@]}"; then
    echo "check-source: run clang-format -i on the files above" >&2
    status=1
fi

# Layers: the folders each folder of src/ may include from.
declare -A allowed=(
    [common]="common"
    [store]="store common"
    [device]="device store common"
    [jobs]="jobs device store common"
    [engine]="engine jobs device store common"
    [ui]="ui engine jobs device store common"
    [cli]="cli engine jobs device store common"
)
for layer in "${!allowed[@]}"; do
    while IFS= read -r line; do
        file=${line%%:*}
        target=$(sed -E 's/.*#include "([^/"]+)\/.*/\1/' <<<"${line#*:}")
        if [[ " ${allowed[$layer]} " != *" $target "* ]]; then
            echo "check-source: $file includes from $target/, above $layer/" >&2
            status=1
        fi
    done < <(grep -n -H -E '^#include "[^/"]+/' -r "src/$layer" --include='*.h' --include='*.cpp' |
             sed -E 's/^([^:]+):[0-9]+:/\1:/')
    if [ "$layer" != ui ]; then
        if grep -n -H -E '^#include <(QtWidgets/)?Q(Widget|Dialog|Application|MessageBox|Label|PushButton|Layout|HBoxLayout|VBoxLayout|Action|Menu|FileDialog|ProgressDialog|TreeWidget|ListView|CheckBox|SpinBox|LineEdit)>' \
            -r "src/$layer" --include='*.h' --include='*.cpp' >&2; then
            echo "check-source: src/$layer/ uses Qt Widgets (only ui/ may)" >&2
            status=1
        fi
    fi
done

[ $status -eq 0 ] && echo "check-source: formatting and layers are in order"
exit $status
