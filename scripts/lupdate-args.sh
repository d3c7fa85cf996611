# Sourced by the translation scripts (from the tree's root): how lupdate
# reads this tree, and the translation files (TS_FILES).
# The core libraries have no Qt; the few texts of theirs the window shows
# are marked with RLV_TRANSLATABLE(context, text), which lupdate takes for
# QT_TRANSLATE_NOOP. No source locations in the .ts files: a moved line
# would otherwise change the file at every edit.
LUPDATE=${LUPDATE:-/usr/lib/qt6/bin/lupdate}
[ -x "$LUPDATE" ] || LUPDATE=$(command -v lupdate6 || command -v lupdate || true)
if [ -z "$LUPDATE" ]; then
  echo "lupdate not found: install the Debian package 'qt6-l10n-tools'" >&2
  exit 1
fi
LUPDATE_ARGS=(-silent -locations none -extensions cpp,h
              -tr-function-alias QT_TRANSLATE_NOOP+=RLV_TRANSLATABLE)
shopt -s nullglob
TS_FILES=(translations/relvane_*.ts)
shopt -u nullglob
if [ ${#TS_FILES[@]} -eq 0 ]; then
  echo "no translations/relvane_*.ts" >&2
  exit 1
fi
