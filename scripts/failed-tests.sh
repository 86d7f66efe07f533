#!/usr/bin/env bash
# What went wrong in the tests that failed, in a few lines: printed by `make
# test` after CTest's own summary, so that the end of a long run shows it even
# where a test's whole output (a GL driver's extension list, say) is too long
# to keep. Reads CTest's log of the last run (Testing/Temporary/LastTest.log).
#   scripts/failed-tests.sh LOG [LINES]   LINES: the most per test (default 16)
set -euo pipefail
log=${1:?usage: failed-tests.sh LOG [LINES]}
limit=${2:-16}
[ -r "$log" ] || { echo "failed-tests: no log of the last run at $log" >&2; exit 1; }

awk -v limit="$limit" '
  function show(line) { if (line != "" && shown < limit) { print "  " substr(line, 1, 160); ++shown } }
  /^[0-9]+\/[0-9]+ Test: / { name = $3; n = 0; inside = 0; next }
  /^Output:$/ { inside = 1; getline; next }  # the dashes under it
  /^<end of output>$/ { inside = 0; next }
  inside { out[++n] = $0; next }
  /^Test time/ { time = $4 " s"; next }
  /^Test Failed\./ && name != "" {
    print "--- " name " failed after " time ":"
    shown = 0; message = 0
    for (i = 1; i <= n; ++i) {
      line = out[i]
      if (line ~ /: Failure$|ERROR: [A-Za-z]+Sanitizer/) { show(line); message = 6; continue }
      if (message > 0 && line !~ /^\[/) { show(line); --message; continue }
      message = 0
      if (line ~ /^\[  FAILED  \] .* \([0-9]+ ms\)$|^SUMMARY: |runtime error|terminate called|Tracer caught|has encountered a fatal error|Unable to initialize|unable to open display|Authorization required/)
        show(line)
    }
    if (shown == 0)  # nothing that looks like a failure: how the output ends
      for (i = (n > limit ? n - limit + 1 : 1); i <= n; ++i) show(out[i])
    name = ""
  }
' "$log"
