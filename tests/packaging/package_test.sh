#!/usr/bin/env bash
# Builds the Debian packages of this build tree with CPack, checks them with lintian (no
# errors), unpacks them into a scratch root with dpkg -x and checks the layout, the declared
# dependencies and maintainer scripts, and has systemd-analyze verify the service unit.
# Usage: package_test.sh BUILD_DIR
set -euo pipefail
build=$1
scratch=$(mktemp -d -t velmora-packages.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 || {
  cat "$scratch/cpack.log"
  fail "cpack"
}
desktop=$(ls "$scratch"/out/velmora_*.deb)
server=$(ls "$scratch"/out/velmora-keyserver_*.deb)

for deb in "$desktop" "$server"; do
  # Errors fail the test; warnings and notes are shown.
  lintian --fail-on error --allow-root "$deb" || fail "lintian reports errors in $(basename "$deb")"
done

root="$scratch/root"
mkdir -p "$root/desktop" "$root/server"
dpkg -x "$desktop" "$root/desktop"
dpkg -x "$server" "$root/server"

expect_files() {
  local dir=$1
  shift
  for f in "$@"; do
    [[ -e "$dir/$f" ]] || fail "$f missing from $(basename "$dir")"
  done
}
expect_files "$root/desktop" usr/bin/velmora usr/bin/velmora-cli usr/bin/velmora-tool usr/bin/velmora-shell \
  usr/share/applications/velmora.desktop usr/share/mime/packages/velmora.xml usr/share/velmora/blue.css \
  usr/share/kio/servicemenus/velmora-encrypt.desktop usr/share/nemo/actions/velmora-encrypt.nemo_action \
  usr/share/nautilus-python/extensions/velmora-nautilus.py \
  usr/share/man/man1/velmora-cli.1.gz usr/share/doc/velmora/copyright usr/share/doc/velmora/changelog.gz
expect_files "$root/server" usr/bin/velmora-keyserver lib/systemd/system/velmora-keyserver.service \
  etc/velmora-keyserver/keyserver.ini usr/share/doc/velmora-keyserver/README.md \
  usr/share/doc/velmora-keyserver/haproxy.cfg \
  usr/share/doc/velmora-keyserver/copyright usr/share/doc/velmora-keyserver/changelog.gz
# Each program in exactly one package.
[[ ! -e "$root/desktop/usr/bin/velmora-keyserver" ]] || fail "the desktop package holds the key server"
[[ ! -e "$root/server/usr/bin/velmora" ]] || fail "the key server package holds the desktop program"
# The desktop file's actions run the installed launcher.
grep -q '/usr/bin/velmora-shell' "$root/desktop/usr/share/nemo/actions/velmora-encrypt.nemo_action" ||
  fail "file-manager actions do not name /usr/bin/velmora-shell"

# Dependencies: the libraries the programs link, and what the maintainer scripts use.
dpkg-deb -f "$desktop" Depends | grep -q 'libqt5widgets5' || fail "velmora does not depend on Qt"
dpkg-deb -f "$server" Depends | grep -q 'adduser' || fail "velmora-keyserver does not depend on adduser"
dpkg-deb -f "$server" Depends | grep -q 'libssl3' || fail "velmora-keyserver does not depend on OpenSSL"
dpkg-deb -e "$server" "$scratch/control"
for script in postinst prerm postrm; do
  [[ -x "$scratch/control/$script" ]] || fail "$script missing or not executable"
done
grep -qx '/etc/velmora-keyserver/keyserver.ini' "$scratch/control/conffiles" || fail "configuration not a conffile"
grep -q 'adduser --system' "$scratch/control/postinst" || fail "postinst does not create the service user"

# The programs run from the unpacked tree (their libraries resolve).
"$root/server/usr/bin/velmora-keyserver" --help >/dev/null || fail "velmora-keyserver --help"
for program in velmora velmora-cli velmora-tool velmora-shell; do
  ! ldd "$root/desktop/usr/bin/$program" | grep -q 'not found' || fail "$program links a library that is missing"
done

# The unit as installed, with the sandboxing asked of it, accepted by systemd.
unit="$root/server/lib/systemd/system/velmora-keyserver.service"
for setting in User=velmora-keyserver ProtectSystem=strict NoNewPrivileges=yes StateDirectory=velmora-keyserver \
  ConfigurationDirectory=velmora-keyserver StandardOutput=journal \
  "ExecStart=/usr/bin/velmora-keyserver --config /etc/velmora-keyserver/keyserver.ini"; do
  grep -qx "$setting" "$unit" || fail "unit lacks $setting"
done
# verify checks that ExecStart's program exists: the copy runs the unpacked one. Settings it
# cannot parse are only warnings to it, so any output fails the test.
mkdir "$scratch/unit"
sed "s|^ExecStart=/usr/bin/|ExecStart=$root/server/usr/bin/|" "$unit" >"$scratch/unit/velmora-keyserver.service"
verify=$(systemd-analyze verify "$scratch/unit/velmora-keyserver.service" 2>&1) || fail "systemd-analyze verify: $verify"
[[ -z "$verify" ]] || fail "systemd-analyze verify: $verify"

echo "packages: $(basename "$desktop") $(basename "$server"): lintian clean of errors, layout and unit checked"
