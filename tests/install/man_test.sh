#!/usr/bin/env bash
# A man page renders with man -l without a single warning, and has the
# sections a reader looks for.
set -euo pipefail
page=$1
err=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || { echo "$err"; exit 1; }
if [ -n "$err" ]; then
  echo "warnings from man -l $page:"
  echo "$err"
  exit 1
fi
text=$(MANWIDTH=80 MAN_KEEP_FORMATTING= man -l "$page" 2>/dev/null | col -b)
for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" FILES "SEE ALSO"; do
  grep -q "^$section" <<<"$text" || { echo "$page: no $section section"; exit 1; }
done
echo "$page: ok"
