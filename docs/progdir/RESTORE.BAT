#!/bin/sh
# RESTORE.BAT: lists the quarantine and puts back the entries you choose,
# with CLEAN.EXE /restore in the program folder this file lies in.
# Run it from EXTRA FUNCTIONS, RUN BATCH FILE, or in the program folder
# with ./COMMAND.COM /c RESTORE.BAT
cd -- "$(dirname -- "$0")" || exit 2
exec ./CLEAN.EXE /restore
