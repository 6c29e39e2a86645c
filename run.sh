#!/usr/bin/env bash
# Installs what is missing, builds Release and starts Vidmorph.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build-release" Release -DVIDMORPH_TESTS=OFF
if [ -x "$root/build-release/bin/vidmorph" ]; then
  exec "$root/build-release/bin/vidmorph" "$@"
fi
exec "$root/build-release/bin/vidmorph-cli" --help
