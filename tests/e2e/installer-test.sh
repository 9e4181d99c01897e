#!/usr/bin/env bash
# The self-contained Linux installer: built from the build tree, run for a private prefix
# and private desktop directories; the programs, the recorded version and the desktop
# integration must land there, pointing at that prefix.
set -euo pipefail
source_dir=${1:?source dir}; build_dir=${2:?build dir}
work=$(mktemp -d -t velmora-installer-test.XXXXXX)
trap 'rm -rf "$work"' EXIT

"$source_dir/packaging/linux/make-installer" "$build_dir" "$work/velmora-installer.run" >/dev/null
prefix="$work/prefix with space"
XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" HOME="$work/home" \
  "$work/velmora-installer.run" --prefix "$prefix"

for program in velmora velmora-cli velmora-keyserver velmora-tool velmora-shell; do
  [ -x "$prefix/bin/$program" ] || { echo "missing $program" >&2; exit 1; }
done
[ "$(cat "$prefix/share/velmora/VERSION")" = "$(cat "$build_dir/share/velmora/VERSION")" ] || { echo "wrong VERSION" >&2; exit 1; }
[ -f "$prefix/share/velmora/blue.css" ] || { echo "missing blue.css" >&2; exit 1; }
grep -q "Exec=\"$prefix/bin/velmora-shell\" double-click" "$work/data/applications/velmora.desktop" \
  || { echo "desktop entry does not name the installed launcher" >&2; exit 1; }
if grep -rlF velmora-installer-prefix "$prefix" "$work/data" >/dev/null 2>&1; then
  echo "the placeholder prefix was left in installed files" >&2; exit 1
fi
echo "installer OK"
