#!/usr/bin/env bash
# debian-sample.sh DIR PACKAGE FILE: prints the path of FILE (a path inside
# the Debian PACKAGE, such as a sample media file that package ships) after
# fetching the package with apt-get download and keeping that file in DIR,
# once. Fails with the reason on standard error when the package cannot be
# had (no registry reachable, no such package), so a test can skip on it.
set -euo pipefail
dir="$1"
package="$2"
file="$3"
mkdir -p "$dir"
target="$dir/$package/${file#/}"
exec 9>"$dir/.$package.lock"
flock 9
if [ ! -s "$target" ]; then
  work="$(mktemp -d "$dir/.fetch.XXXXXX")"
  trap 'rm -rf "$work"' EXIT
  if ! (cd "$work" && apt-get download "$package" >"$work/log" 2>&1); then
    echo "apt-get download $package failed: $(grep -E '^(E|W):' "$work/log" | head -n 3 | tr '\n' ' ')" >&2
    exit 1
  fi
  dpkg-deb -x "$work"/"$package"_*.deb "$work/unpacked"
  if [ ! -s "$work/unpacked/${file#/}" ]; then
    echo "$package holds no $file" >&2
    exit 1
  fi
  mkdir -p "$(dirname "$target")"
  mv "$work/unpacked/${file#/}" "$target"
fi
printf '%s\n' "$target"
