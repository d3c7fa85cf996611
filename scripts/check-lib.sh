# Sourced by the checking scripts. `check DESCRIPTION COMMAND...` runs the
# command and counts it as passed or failed, printing a failure with the
# command's output indented; `check_summary NAME` prints the counts and
# fails when anything failed.
passed=0
failed=0
check() {
  local what=$1 out
  shift
  if out=$("$@" 2>&1); then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $what"
    [ -n "$out" ] && printf '%s\n' "$out" | sed 's/^/    /'
  fi
  return 0
}
check_summary() {
  echo "$1: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
