#!/usr/bin/env bash
# The authenticated file format with real processes and a real key server on loopback: files of
# the edge sizes written by velmora-cli are version 2 and open for their owner and, through the
# key server, for a recipient; a changed file is refused with a clear message and nothing
# written; upgrade leaves current files alone and refuses files of others; an encryption
# interrupted midway leaves nothing behind.
set -euo pipefail
source_dir=${1:?source dir}; build_dir=${2:?build dir}
cli="$build_dir/bin/velmora-cli"

work=$(mktemp -d -t velmora-format.XXXXXX)
serve_pid=
feeder_pid=
encrypt_pid=
source "$source_dir/tests/e2e/local-keyserver.sh"
stop_pid() { if [ -n "$1" ]; then kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; fi; }
cleanup() {
  stop_pid "$serve_pid"; stop_pid "$feeder_pid"; stop_pid "$encrypt_pid"
  stop_local_keyserver
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

start_local_keyserver "$work" "$build_dir"
export XDG_CONFIG_HOME="$work/config"
mkdir -p "$work/owner" "$work/reader"
owner="owner-$$@example.org"; reader="reader-$$@example.org"
as() { local who=$1; shift; VELMORA_HOME="$work/$who" VELMORA_PASSWORD="secret of $who" "$cli" "$@"; }

as owner signup --user "$owner" --first Olive --last Owner >/dev/null
as reader signup --user "$reader" --first Rex --last Reader >/dev/null

sizes="0 1 65535 65536 65537"
for size in $sizes; do head -c "$size" /dev/urandom > "$work/owner/f$size.bin"; done
( cd "$work/owner" && as owner encrypt --user "$owner" f*.bin --to "$reader" >/dev/null )

for size in $sizes; do
  velm=$(ls "$work/owner"/f$size.bin.*.velm)
  version=$(od -An -tx1 -j16 -N4 "$velm" | tr -d ' \n')
  [ "$version" = 00000002 ] || fail "f$size.bin was written as version $version"
  expected=$((4096 + size + 16 * (size == 0 ? 1 : (size + 65535) / 65536)))
  [ "$(stat -c %s "$velm")" = "$expected" ] || fail "f$size.bin.velm has $(stat -c %s "$velm") bytes, expected $expected"
  cp "$velm" "$work/reader/"
  # The owner opens it alone.
  mkdir -p "$work/owner/check$size" && cp "$velm" "$work/owner/check$size/"
  as owner decrypt --user "$owner" "$work/owner/check$size/$(basename "$velm")" >/dev/null
  cmp "$work/owner/f$size.bin" "$work/owner/check$size/f$size.bin" || fail "the owner's copy of f$size.bin differs"
done

# The recipient, once the owner's serve has made the re-encryption key.
# Started directly, not through the shell function, so that $! is the program itself and the
# cleanup's kill reaches it.
VELMORA_HOME="$work/owner" VELMORA_PASSWORD="secret of owner" "$cli" serve --user "$owner" > "$work/serve.log" 2>&1 &
serve_pid=$!
first=$(ls "$work/reader"/f0.bin.*.velm)
for attempt in $(seq 1 30); do
  as reader decrypt --user "$reader" "$first" >/dev/null 2> "$work/decrypt.err" && break
  [ "$attempt" = 30 ] && { cat "$work/decrypt.err" >&2; fail "the recipient could not open f0.bin"; }
  sleep 1
done
for size in $sizes; do
  as reader decrypt --user "$reader" "$work/reader"/f$size.bin.*.velm >/dev/null
  cmp "$work/owner/f$size.bin" "$work/reader/f$size.bin" || fail "the recipient's f$size.bin differs"
done

# A changed byte in the middle of the payload: refused, said so, nothing written.
rm -f "$work/reader/f65537.bin"
velm=$(ls "$work/reader"/f65537.bin.*.velm)
printf '\x55' | dd of="$velm" bs=1 seek=40000 conv=notrunc status=none
before=$(ls -A "$work/reader")
if as reader decrypt --user "$reader" "$velm" > /dev/null 2> "$work/tampered.err"; then
  fail "a changed file was decrypted"
fi
grep -q "changed or damaged and was not decrypted" "$work/tampered.err" || { cat "$work/tampered.err" >&2; fail "no clear message"; }
[ "$(ls -A "$work/reader")" = "$before" ] || fail "the refused decryption left files: $(ls -A "$work/reader")"

# Decrypting over an edited copy: refused with the file left as it is, unless --overwrite
# replaces it or --keep-both saves the decrypted file beside it; the same bytes are no conflict.
velm=$(ls "$work/reader"/f65536.bin.*.velm)
as reader decrypt --user "$reader" "$velm" > /dev/null || fail "decrypting over the same bytes"
echo "the recipient's edits" > "$work/reader/f65536.bin"
if as reader decrypt --user "$reader" "$velm" > /dev/null 2> "$work/existing.err"; then
  fail "decrypting over an edited file succeeded without --overwrite"
fi
grep -q "already exists with other contents" "$work/existing.err" || { cat "$work/existing.err" >&2; fail "no clear message"; }
grep -q -- "--overwrite" "$work/existing.err" || { cat "$work/existing.err" >&2; fail "no hint at --overwrite"; }
[ "$(cat "$work/reader/f65536.bin")" = "the recipient's edits" ] || fail "the edited file was changed"
as reader decrypt --user "$reader" --keep-both "$velm" | grep -q "f65536 (2).bin" || fail "--keep-both named no second file"
cmp "$work/owner/f65536.bin" "$work/reader/f65536 (2).bin" || fail "the kept second file differs"
[ "$(cat "$work/reader/f65536.bin")" = "the recipient's edits" ] || fail "--keep-both changed the edited file"
as reader decrypt --user "$reader" --overwrite "$velm" > /dev/null || fail "--overwrite"
cmp "$work/owner/f65536.bin" "$work/reader/f65536.bin" || fail "--overwrite did not replace the edited file"
if as reader decrypt --user "$reader" --overwrite --keep-both "$velm" > /dev/null 2> "$work/both.err"; then
  fail "--overwrite with --keep-both was accepted"
fi
# A file renamed to NAME.velm gets NAME back.
cp "$velm" "$work/reader/report.txt.velm"
as reader decrypt --user "$reader" "$work/reader/report.txt.velm" > /dev/null || fail "decrypting the renamed file"
cmp "$work/owner/f65536.bin" "$work/reader/report.txt" || fail "the renamed file did not decrypt to report.txt"

# upgrade leaves a current file as it is and refuses someone else's.
velm=$(ls "$work/owner"/f1.bin.*.velm)
before=$(sha256sum < "$velm")
as owner upgrade --user "$owner" "$velm" | grep -q "already in the current format" || fail "upgrade of a current file"
[ "$(sha256sum < "$velm")" = "$before" ] || fail "upgrade changed a current file"
if as reader upgrade --user "$reader" "$work/reader/$(basename "$velm")" > /dev/null 2> "$work/upgrade.err"; then
  fail "the recipient rewrote the owner's file"
fi
grep -q "only the owner" "$work/upgrade.err" || { cat "$work/upgrade.err" >&2; fail "no reason given"; }

# An encryption interrupted midway (SIGTERM while its input still flows) leaves nothing.
mkfifo "$work/owner/stream.bin"
# One process feeds it and then holds it open, so stopping it leaves nothing running.
python3 -c 'import sys, time
with open(sys.argv[1], "wb") as f:
    f.write(bytes(3000000)); f.flush(); time.sleep(30)' "$work/owner/stream.bin" &
feeder_pid=$!
VELMORA_HOME="$work/owner" VELMORA_PASSWORD="secret of owner" "$cli" encrypt --user "$owner" "$work/owner/stream.bin" \
  > /dev/null 2> "$work/interrupted.err" &
encrypt_pid=$!
sleep 2
kill -TERM "$encrypt_pid"
status=0; wait "$encrypt_pid" || status=$?; encrypt_pid=
stop_pid "$feeder_pid"; feeder_pid=
case "$status" in 130|143) ;; *) cat "$work/interrupted.err" >&2; fail "the interrupted encryption ended with status $status" ;; esac
left=$(cd "$work/owner" && ls -A | grep -E '^stream\.bin\..*velm$|^\.stream\.bin' || true)
[ -z "$left" ] || fail "the interrupted encryption left: $left"
echo "format end to end: ok"
