#!/usr/bin/env bash
# Fails when a translatable text in src/ has no finished translation in
# translations/relvane_*.ts, when a translation is marked unfinished, when it
# drops or adds an argument (%1, %n) of its English text, or when lupdate
# finds a tr() it cannot file under a context. Works on a copy: the tree's
# .ts files are not touched (scripts/update-translations.sh updates them).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lupdate-args.sh
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
for ts in "${TS_FILES[@]}"; do
  copy=$tmp/$(basename "$ts")
  cp "$ts" "$copy"
  "$LUPDATE" "${LUPDATE_ARGS[@]}" -no-obsolete src -ts "$copy" 2>"$tmp/lupdate.err"
  if [ -s "$tmp/lupdate.err" ]; then
    cat "$tmp/lupdate.err" >&2
    status=1
  fi
  python3 scripts/carry_translations.py --check "$copy" || status=1
done
if [ "$status" -ne 0 ]; then
  echo "check-translations: run scripts/update-translations.sh and translate what it lists" >&2
else
  echo "check-translations: ${#TS_FILES[@]} translation(s) complete"
fi
exit "$status"
