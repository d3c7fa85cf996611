#!/usr/bin/env bash
# scripts/update-translations.sh on a copy of the tree, as after a refactor:
#  - a context renamed (in the copy's .ts, the old name "OldTimeFmt" stands
#    for the class the texts lived in before): its translations, plurals
#    included, come over to the texts' new context and the old one is gone;
#  - a known text used from a new class gets the translation it has elsewhere;
#  - a new text stays unfinished, is listed, and the check fails on it alone.
# Usage: update_translations_test.sh SOURCE_DIR
set -uo pipefail
src=$1
tmp=$(mktemp -d /tmp/relvane-tstest.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/../../scripts/check-lib.sh"

cp -r "$src/src" "$src/scripts" "$src/translations" "$tmp/"
ts=$tmp/translations/relvane_de.ts
sed -i 's|<name>TimeFmt</name>|<name>OldTimeFmt</name>|' "$ts"
cat >"$tmp/src/moved_text.cpp" <<'CPP'
#include <QCoreApplication>
struct MovedText {
    Q_DECLARE_TR_FUNCTIONS(MovedText)
};
QString movedTexts() {
    return MovedText::tr("Talkgroups") + MovedText::tr("A text nobody translated yet");
}
CPP

# The translation of `source` in `context` ("|" between plural forms), or
# "UNFINISHED", or nothing when the text is not there.
translation_of() {
  python3 - "$ts" "$1" "$2" <<'PY'
import sys, xml.etree.ElementTree as ET
path, context, source = sys.argv[1:]
for c in ET.parse(path).getroot().iter("context"):
    if c.findtext("name") != context:
        continue
    for m in c.iter("message"):
        if m.findtext("source") != source:
            continue
        t = m.find("translation")
        if t.get("type"):
            print("UNFINISHED")
        elif m.get("numerus") == "yes":
            print("|".join(f.text or "" for f in t.findall("numerusform")))
        else:
            print(t.text or "")
PY
}

(cd "$tmp" && bash scripts/update-translations.sh) >"$tmp/update.log" 2>&1
check "the update runs" test $? -eq 0
check "plural carried to the new context" \
  test "$(translation_of TimeFmt '%n seconds ago')" = "vor %n Sekunde|vor %n Sekunden"
check "plain text carried to the new context" \
  test "$(translation_of TimeFmt 'just now')" = "gerade eben"
check "the old context is gone" \
  test -z "$(translation_of OldTimeFmt 'just now')"
check "a known text in a new class takes its translation" \
  test "$(translation_of MovedText 'Talkgroups')" = "Sprechgruppen"
check "a new text stays unfinished" \
  test "$(translation_of MovedText 'A text nobody translated yet')" = "UNFINISHED"
check "the update lists the new text" grep -q "A text nobody translated yet" "$tmp/update.log"

(cd "$tmp" && bash scripts/check-translations.sh) >"$tmp/check.log" 2>&1
check "the check fails" test $? -ne 0
check "the check names the new text, and only it" \
  test "$(grep -c 'no finished translation' "$tmp/check.log")" = 1 -a \
       "$(grep -c 'A text nobody translated yet' "$tmp/check.log")" = 1
if [ "$failed" -ne 0 ]; then
  echo "--- update:"; cat "$tmp/update.log"; echo "--- check:"; cat "$tmp/check.log"
fi
check_summary "translation update"
