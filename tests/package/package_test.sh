#!/usr/bin/env bash
# Builds the Debian package with scripts/package.sh, checks it with lintian, appstreamcli and
# desktop-file-validate, unpacks it into a folder and runs the programs from there.
#     package_test.sh SOURCE_DIR WORK_DIR MAKE_DOCUMENT VERSION
set -euo pipefail
source_dir=$1 work=$2 make_document=$3 version=$4
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work/root" "$work/home"
mkdir -p "$work/root" "$work/home"
deb=$(QUILLET_SKIP_DEPS=1 "$source_dir/scripts/package.sh" "$work/build" | tail -n 1)
[ "$(basename "$deb")" = "quillet_${version}_$(dpkg --print-architecture).deb" ] ||
  fail "package named $deb"

# The control file: what the README and the package promise.
control=$(dpkg-deb -f "$deb")
grep -qx 'Package: quillet' <<<"$control" || fail "package name"
grep -qx "Version: $version" <<<"$control" || fail "version"
for want in 'libqt6widgets6' 'libqt6network6' 'libqt6sql6-odbc' 'qt6-qpa-plugins' 'libssl3'; do
  grep -q "^Depends:.*$want" <<<"$control" || fail "Depends lacks $want"
done
grep -qx 'Recommends: gnome-keyring' <<<"$control" || fail "Recommends"
grep -qx 'Suggests: odbc-mdbtools, libsqliteodbc' <<<"$control" || fail "Suggests"

# lintian: no error and no warning (the informational tags are explained in the README's
# issue notes, not here).
tags=$(lintian --fail-on none "$deb" 2>/dev/null || true)
if grep -E '^[EW]: ' <<<"$tags"; then fail "lintian reports errors or warnings"; fi

# The files, exactly as the README lists them.
listed=$(sed -n '/<!-- package-files -->/,/<!-- end package-files -->/p' "$source_dir/README.md" |
  grep '^/' | sort)
[ -n "$listed" ] || fail "the README lists no package files"
packaged=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {
    path = substr($0, index($0, "./") + 1)
    print path
  }' | sort)
if [ "$listed" != "$packaged" ]; then
  diff <(echo "$listed") <(echo "$packaged") >&2 || true
  fail "the package's files differ from the README's list (< README, > package)"
fi

dpkg-deb -x "$deb" "$work/root"
appstreamcli validate --no-net --pedantic \
  "$work/root/usr/share/metainfo/io.github.orvanne.Quillet.metainfo.xml" ||
  fail "appstreamcli validate"
desktop-file-validate "$work/root/usr/share/applications/quillet.desktop" ||
  fail "desktop-file-validate"
man -l "$work/root/usr/share/man/man1/quillet.1.gz" 2>/dev/null | grep -q -- '--dry-run' ||
  fail "quillet(1) does not describe --dry-run"
man -l "$work/root/usr/share/man/man1/subqlt.1.gz" 2>/dev/null | grep -q -- '--auth-fd' ||
  fail "subqlt(1) does not describe --auth-fd"

# The programs, from the unpacked tree; a home of the test's own keeps the user's settings
# out of it.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_RUNTIME_DIR="$work/home/run" QT_QPA_PLATFORM=offscreen
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/orvanne"
chmod 700 "$XDG_RUNTIME_DIR"
printf '[Config]\nSMTP_FROM=office@example.com\nHEADER_FROM=Office <office@example.com>\nMAILSERVER=127.0.0.1:9\n' \
  > "$XDG_CONFIG_HOME/orvanne/Quillet.conf"
quillet="$work/root/usr/bin/quillet"
[ "$("$quillet" --version)" = "Quillet $version" ] || fail "quillet --version"

"$make_document" "$work/home/two.qlt"
"$quillet" --dry-run "$work/home/two.qlt" "$work/home/out" || fail "quillet --dry-run exited $?"
mails=("$work"/home/out/*.eml)
[ ${#mails[@]} -eq 2 ] || fail "--dry-run wrote ${#mails[@]} mails, not 2"
grep -q $'^To: Aoki <aoki@example.com>\r$' "$work"/home/out/*.eml || fail "no mail to Aoki"
grep -q $'^To: Baba <baba@example.com>\r$' "$work"/home/out/*.eml || fail "no mail to Baba"

# subqlt refuses a file that is no job file, and leaves it in place.
printf 'not a job file\n' > "$work/home/bad.job"
status=0
"$work/root/usr/lib/quillet/subqlt" "$(printf '%08x' $$)" "$work/home/bad.job" 2>/dev/null ||
  status=$?
[ "$status" -eq 255 ] || fail "subqlt with a bad job file exited $status, not 255"
[ -f "$work/home/bad.job" ] || fail "subqlt removed the bad job file"
echo "package test passed: $(basename "$deb")"
