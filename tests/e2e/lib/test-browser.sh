#!/usr/bin/env bash
# The desktop's default web browser during the end-to-end tests: follows the sign-in
# redirect to the program's loopback receiver, the way a signed-in browser would.
set -euo pipefail
url=$1
next=$(curl -sS -o /dev/null -w '%{redirect_url}' --max-time 10 "$url")
[ -n "$next" ] && curl -sS -o /dev/null --max-time 10 "$next"
