#!/usr/bin/env bash
# Runs every example scenario against a module and checks the outcome its first line promises:
#   "# exit 0", or "# exit N at line L" (exit code N, and the message names FILE:L).
# usage: check.sh MODULE.gau PANELHOST-COMMAND...
#   e.g. check.sh dist/pitchnudge.gau tools/wine-run /tmp/ph-wine build/panelhost/panelhost.exe
set -u
module=$1; shift
here=$(dirname "$0")
passed=0 failed=0
err=$(mktemp)
trap 'rm -f "$err"' EXIT
for scn in "$here"/*.scn "$here"/fail/*.scn; do
  read -r _ word code _ _ line _ < "$scn"
  if [ "$word" != exit ]; then echo "FAIL $scn: first line does not say '# exit N'"; failed=$((failed+1)); continue; fi
  "$@" run "$module" "$scn" >/dev/null 2>"$err"
  rc=$?
  why=
  [ "$rc" = "$code" ] || why="exit $rc, expected $code"
  if [ -z "$why" ] && [ -n "${line:-}" ] && ! head -1 "$err" | grep -q "^$scn:${line%:}:"; then
    why="message does not name $scn:${line%:}: $(head -1 "$err")"
  fi
  if [ -z "$why" ]; then echo "ok   $scn"; passed=$((passed+1)); else echo "FAIL $scn: $why"; failed=$((failed+1)); fi
done
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
