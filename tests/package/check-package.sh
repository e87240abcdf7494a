#!/usr/bin/env bash
# Checks Tilewright's Debian package: its control fields, lintian (no errors),
# desktop-file-validate and appstreamcli on its files, then unpacks it
# (dpkg -x) into a scratch root and runs check-install.sh there: the file list,
# --help of both programs, and the desktop starts under Xvfb. Run as root (as
# CI runs it), it then installs the package for real (dpkg -i), runs
# systemd-analyze verify on the encoding service's unit, which needs the
# unit's program in place, checks that installing neither enabled nor started
# the unit, and purges the package again unless it was installed before.
#
#   check-package.sh DEB
set -euo pipefail
[ $# -eq 1 ] && [ -f "$1" ] || { echo "usage: check-package.sh DEB" >&2; exit 2; }
deb=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)
app_id=org.tilewright.Tilewright
fail() { echo "check-package: $*" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Control fields: libraries from dpkg-shlibdeps, the service's needs by name.
depends=$(dpkg-deb -f "$deb" Depends)
recommends=$(dpkg-deb -f "$deb" Recommends)
echo "check-package: Depends: $depends"
echo "check-package: Recommends: $recommends"
for needed in libqt6widgets6 libqt6network6 libqt6keychain1 libc6 python3 python3-pyftpdlib qt6-qpa-plugins; do
  grep -Eq "(^|, )$needed( |,|$)" <<<"$depends" || fail "Depends lacks $needed"
done
grep -Eq "(^|, )python3-openssl( |,|$)" <<<"$recommends" || fail "Recommends lacks python3-openssl"

root="$scratch/root"
dpkg -x "$deb" "$root"

desktop-file-validate "$root/usr/share/applications/$app_id.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml" || fail "appstreamcli validate"

# Lintian: errors fail; warnings and notes are listed for the reader.
lintian_out="$scratch/lintian.txt"
lintian --fail-on error --display-info "$deb" >"$lintian_out" 2>&1 || lintian_status=$?
echo "check-package: lintian: $(grep -c '^E:' "$lintian_out" || true) errors," \
     "$(grep -c '^W:' "$lintian_out" || true) warnings, $(grep -c '^I:' "$lintian_out" || true) notes"
cat "$lintian_out"
[ "${lintian_status:-0}" -eq 0 ] || fail "lintian reports errors"

CHECK_REQUIRE_DISPLAY=1 bash "$here/check-install.sh" "$root"

unit=tilewright-encoding-service.service
if [ "$(id -u)" -eq 0 ]; then
  command -v systemd-analyze >/dev/null || fail "systemd-analyze is needed (Debian: systemd; scripts/test-deps.sh)"
  was_installed=$(dpkg-query -W -f='${Status}' tilewright 2>/dev/null | grep -c "install ok installed" || true)
  remove_again() {
    if [ "$was_installed" -eq 0 ]; then dpkg -P tilewright >/dev/null || true; fi
    rm -rf "$scratch"
  }
  trap remove_again EXIT
  dpkg -i "$deb" >/dev/null || fail "dpkg -i $deb"
  # verify reads the unit as systemd would and checks its program exists.
  systemd-analyze verify "/usr/lib/systemd/system/$unit" || fail "systemd-analyze verify $unit"
  [ ! -e "/etc/systemd/system/multi-user.target.wants/$unit" ] || fail "installing enabled $unit"
  ! grep -q "systemctl\|deb-systemd" /var/lib/dpkg/info/tilewright.postinst 2>/dev/null ||
    fail "the package's scripts start or enable $unit"
  echo "check-package: systemd-analyze verify $unit is fine; it is installed, not enabled"
else
  echo "check-package: not root: skipping dpkg -i and systemd-analyze verify"
fi
echo "check-package: $deb is fine"
