#!/usr/bin/env bash
# Provides a free-threaded CPython 3.13 (built with --disable-gil) in a fixed prefix and prints the
# interpreter's path on its last line. A prefix that already holds a checked interpreter is reused.
#
# The source is Debian 13's python3.13 source package, fetched through a temporary deb-src entry that
# reuses the archive address of this machine's own apt sources; the entry lives in a private apt
# state under a temporary folder, so the machine's apt configuration is never changed and nothing is
# left behind, also on failure. Build dependencies come from the machine's own release, and nothing
# already installed is upgraded.
#
# Environment: QUENLIGHT_FT_PREFIX (default $HOME/.cache/quenlight/python3.13t).
set -euo pipefail

prefix=${QUENLIGHT_FT_PREFIX:-$HOME/.cache/quenlight/python3.13t}
suite=trixie
python="$prefix/bin/python3.13t"
stamp="$prefix/.quenlight-checked"

log() { echo "free-threaded-python: $*" >&2; }

is_free_threaded() {
  [ -x "$python" ] && "$python" -c 'import sys; sys.exit(sys._is_gil_enabled())' 2>/dev/null
}

mkdir -p "$(dirname "$prefix")"
# Two runs on one machine must not build into the same prefix at once.
exec 9>"$prefix.lock"
flock 9

if [ -f "$stamp" ] && is_free_threaded; then
  log "reusing $python"
  echo "$python"
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

# The archive addresses of the machine's own apt sources, from deb822 .sources files and one-line
# .list files; the main archive is the one whose path ends in /debian.
archive_addresses() {
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk 'tolower($1) == "uris:" { for (i = 2; i <= NF; i++) print $i }' "$file"
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    awk '$1 == "deb" || $1 == "deb-src" {
      i = 2
      if ($i ~ /^\[/) { while (i < NF && $i !~ /\]$/) i++; i++ }
      print $i
    }' "$file"
  done
}

address=$(archive_addresses | grep -m1 -E '^[a-z]+://[^ ]*/debian/?$' || true)
if [ -z "$address" ]; then
  log "no Debian archive address found in /etc/apt/sources.list or /etc/apt/sources.list.d"
  exit 1
fi
log "archive address from the machine's apt sources: $address"

work=$(mktemp -d "${TMPDIR:-/tmp}/quenlight-python3.13t.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Build dependencies of the interpreter and of the standard modules pip and the tests need.
build_deps=(
  build-essential pkg-config xz-utils
  libssl-dev zlib1g-dev libffi-dev libbz2-dev liblzma-dev libsqlite3-dev libreadline-dev
  libncurses-dev libgdbm-dev uuid-dev
)
missing=()
for package in "${build_deps[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if ((${#missing[@]})); then
  log "installing build dependencies: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-upgrade "${missing[@]}"
fi

# A private apt state holding only the temporary deb-src entry: the machine's sources, lists and
# caches are not touched, and removing $work removes the entry.
apt_state="$work/apt"
mkdir -p "$apt_state/lists/partial" "$apt_state/cache/archives/partial" "$apt_state/sources.list.d"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
echo "deb-src [signed-by=$keyring] $address $suite main" >"$apt_state/sources.list"
apt_options=(
  -o "Dir::Etc::SourceList=$apt_state/sources.list"
  -o "Dir::Etc::SourceParts=$apt_state/sources.list.d"
  -o "Dir::State::Lists=$apt_state/lists"
  -o "Dir::Cache=$apt_state/cache"
  -o "APT::Sandbox::User=$(id -un)"
)
log "fetching python3.13/$suite source"
apt-get "${apt_options[@]}" update -qq
(cd "$work" && apt-get "${apt_options[@]}" source --download-only "python3.13/$suite")

tarball=$(find "$work" -maxdepth 1 -name 'python3.13_*.orig.tar.*' ! -name '*.asc' | head -n1)
if [ -z "$tarball" ]; then
  log "the python3.13 source package has no upstream tarball"
  exit 1
fi
mkdir "$work/src"
tar -xf "$tarball" -C "$work/src" --strip-components=1

log "building into $prefix"
rm -rf "$prefix"
(
  cd "$work/src"
  ./configure --prefix="$prefix" --disable-gil --with-ensurepip=install >"$work/configure.log" 2>&1 ||
    { tail -n 40 "$work/configure.log" >&2; exit 1; }
  make -j "$(nproc)" >"$work/make.log" 2>&1 || { tail -n 60 "$work/make.log" >&2; exit 1; }
  make altinstall >"$work/install.log" 2>&1 || { tail -n 40 "$work/install.log" >&2; exit 1; }
)

if ! is_free_threaded; then
  log "$python does not run with the GIL disabled"
  exit 1
fi
"$python" -c 'import ssl, zlib, ctypes, sqlite3, lzma, bz2' ||
  { log "$python lacks a standard module"; exit 1; }
touch "$stamp"
log "built $("$python" -VV)"
echo "$python"
