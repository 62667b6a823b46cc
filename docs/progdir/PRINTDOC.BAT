#!/bin/sh
# PRINTDOC.BAT: prints ZELK.DOC where the reports are printed: the file or
# device KESTRANE_LPT1 names, otherwise the print spooler (lpr or lp).
# Run it from EXTRA FUNCTIONS, RUN BATCH FILE, or in the program folder
# with ./COMMAND.COM /c PRINTDOC.BAT
doc=$(dirname -- "$0")/ZELK.DOC
if [ ! -r "$doc" ]; then
  echo "PRINTDOC: ZELK.DOC not found beside PRINTDOC.BAT"
  exit 2
fi
if [ -n "${KESTRANE_LPT1:-}" ]; then
  # A pipe nobody reads would wait for ever: give it a while, then fail.
  wait=
  [ -p "$KESTRANE_LPT1" ] && command -v timeout >/dev/null 2>&1 && wait="timeout 30"
  $wait sh -c 'cat -- "$1" >>"$2"' PRINTDOC "$doc" "$KESTRANE_LPT1" ||
    { echo "PRINTDOC: printer error"; exit 2; }
elif command -v lpr >/dev/null 2>&1; then
  lpr -- "$doc" || { echo "PRINTDOC: printer error"; exit 2; }
elif command -v lp >/dev/null 2>&1; then
  lp -s -- "$doc" || { echo "PRINTDOC: printer error"; exit 2; }
else
  echo "PRINTDOC: no printer: set KESTRANE_LPT1 or install lpr"
  exit 2
fi
echo "ZELK.DOC printed."
