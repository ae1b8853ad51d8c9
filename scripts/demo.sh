#!/usr/bin/env bash
# Quick start: install, build, and run the built-in example into ./trevo-demo.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
"$root/build/cli/trevo" demo "${1:-trevo-demo}"
