#!/usr/bin/env bash
# Brings translations/relvane_*.ts up to date with the texts in src/:
#   1. lupdate adds new texts (unfinished) and marks texts that are gone as
#      vanished, keeping their translations;
#   2. scripts/carry_translations.py gives every unfinished text the
#      translation of a vanished or other entry with the same English text,
#      so moving code between classes (which changes the context, the class
#      name) keeps the translations;
#   3. lupdate once more drops what is still vanished.
# What is left unfinished is listed; scripts/check-translations.sh fails on it.
# Run it after a merge or a refactor, then commit the .ts files.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lupdate-args.sh
for ts in "${TS_FILES[@]}"; do
  "$LUPDATE" "${LUPDATE_ARGS[@]}" src -ts "$ts"
  python3 scripts/carry_translations.py "$ts"
  "$LUPDATE" "${LUPDATE_ARGS[@]}" -no-obsolete src -ts "$ts"
  python3 scripts/carry_translations.py --report "$ts" || true
done
