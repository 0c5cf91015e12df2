# Shared by the scripts: logging, the cache folder, package installation.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
CACHE_DIR="${OVERLAY_CACHE_DIR:-$HOME/.cache/tarv-overlay}"
# JOBS=N in the environment holds the builds and tests to N at a time (a shared
# machine); otherwise one per core.
JOBS="${JOBS:-$(nproc 2>/dev/null || echo 2)}"
export DEBIAN_FRONTEND=noninteractive

say() { printf '==> %s\n' "$*"; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

APT_UPDATED=0
apt_update_once() {
  if [ "$APT_UPDATED" -eq 0 ]; then
    say "apt-get update"
    as_root apt-get update -q >/dev/null
    APT_UPDATED=1
  fi
}

# Installs the packages that are not installed yet, from Debian's archive.
apt_install() {
  local missing=() pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    apt_update_once
    say "installing ${missing[*]}"
    as_root apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

# Source packages need deb-src entries; they are derived from the machine's
# own Debian entries so no host name is written anywhere in the repository.
enable_deb_src() {
  local target=/etc/apt/sources.list.d/tarv-deb-src.sources
  [ -f "$target" ] && return 0
  local made=0
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed -n '/^Types:/,$p' /etc/apt/sources.list.d/debian.sources \
      | sed 's/^Types: .*/Types: deb-src/' | as_root tee "$target" >/dev/null
    made=1
  elif [ -f /etc/apt/sources.list ]; then
    grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' \
      | as_root tee /etc/apt/sources.list.d/tarv-deb-src.list >/dev/null
    as_root touch "$target"
    made=1
  fi
  [ "$made" -eq 1 ] || { echo "no Debian package sources found to derive deb-src from" >&2; return 1; }
  APT_UPDATED=0
  apt_update_once
}

# Unpacks Debian's source package $1 (version $3 when given) into
# $CACHE_DIR/src/$2 (once). Fails with a message when the archive does not
# serve it.
fetch_source() {
  local pkg="$1" dest="$CACHE_DIR/src/$2" want="$1${3:+=$3}"
  [ -d "$dest" ] && return 0
  enable_deb_src
  apt_install dpkg-dev
  local work
  work="$(mktemp -d "$CACHE_DIR/src/.fetch-XXXXXX")"
  say "fetching the Debian source package $want"
  if ! (cd "$work" && apt-get source --download-only -q "$want" >/dev/null 2>&1 \
          && dpkg-source -x ./*.dsc unpacked >/dev/null); then
    rm -rf "$work"
    echo "could not fetch the Debian source package $want" >&2
    return 1
  fi
  mv "$work/unpacked" "$dest"
  rm -rf "$work"
}
