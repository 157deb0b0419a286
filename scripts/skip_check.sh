# Sourced by test.sh (run_ctest: one pass of the tests) and golden_builds.sh:
# a test that skipped fails the run. CTest counts a skip as a pass (a GoogleTest
# skip prints "[  SKIPPED ]", which gtest_discover_tests makes CTest report as
# "Skipped"), so a missing tool or a test that skips by mistake would pass
# unseen. Each pass allows only the skips it is known to make; any other test
# that skipped or was disabled fails it, named. (Run by hand, a test may still
# skip where a tool is missing; scripts/setup.sh installs them all.)

# The tests a pass may skip, as regular expressions of whole test names (a
# parameterised test's CTest name may go on with "  # GetParam() = ..."):
#   plain    the RelWithDebInfo build's run: the test that only the address
#            sanitizer can make fail
#   asan     the AddressSanitizer build's run: the heap figures its allocator
#            does not keep, and the two replays of the diverging sequences that
#            take minutes there (the plain build replays them)
#   golden   the golden replay on its other builds: none
# The seed sets run only when asked for through the environment
# (ZK_CONVERGENCE_SEEDS, ZK_INTERFERENCE_SEEDS); then they must run.
expected_skips() { # <pass>
  case $1 in
    plain)
      echo 'Paper\.AWriteIntoAReleasedPaperDiesUnderTheAddressSanitizer' ;;
    asan)
      echo 'Picture\.LayerHeldBytesCoverWhatALayerCostsOnTheHeap'
      echo 'Fixtures/DivergingReplay\.EveryDisplayModeReplaysAlike/(folder_undo_share|repaint_differs)' ;;
    golden) ;;
    *) echo "expected_skips: no pass '$1'" >&2; return 2 ;;
  esac
  if [[ ${ZK_CONVERGENCE_SEEDS:-0} =~ ^0*$ ]]; then echo 'ChatConvergenceMany\.SeedsFromTheEnvironment'; fi
  if [[ ${ZK_INTERFERENCE_SEEDS:-0} =~ ^0*$ ]]; then echo 'PainterInterference\.ManySeeds'; fi
}

# The names of the tests a CTest JUnit file (ctest --output-junit) reports
# not run: skipped or disabled.
not_run_tests() { # <junit file>
  sed -n 's/^[[:space:]]*<testcase name="\([^"]*\)".* status="\(notrun\|disabled\)".*/\1/p' "$1" |
    sed 's/&lt;/</g; s/&gt;/>/g; s/&quot;/"/g; s/&apos;/'"'"'/g; s/&amp;/\&/g'
}

# The names of the tests a GoogleTest program's output lists as skipped.
gtest_skipped_tests() { # <output file>
  sed -n 's/^\[  SKIPPED \] \([^ ]*\)$/\1/p' "$1" | sort -u
}

# Reads test names that did not run, one a line, and fails (1) naming every
# one the pass does not expect to skip.
check_skips() { # <pass> <what ran, for the message>
  local pass=$1 what=$2 name re unexpected=() allowed
  allowed=$(expected_skips "$pass") || return 2
  while IFS= read -r name; do
    [ -n "$name" ] || continue
    while IFS= read -r re; do
      if [ -n "$re" ] && [[ $name =~ ^($re)(\ \ #\ GetParam\(\).*)?$ ]]; then continue 2; fi
    done <<<"$allowed"
    unexpected+=("$name")
  done
  if ((${#unexpected[@]})); then
    echo "$what: ${#unexpected[@]} test(s) skipped that this run must run (a skip is no pass):" >&2
    printf '  %s\n' "${unexpected[@]}" >&2
    return 1
  fi
}

# Runs CTest in a build folder with the deadlines stretched by the factor (and
# any further CTest arguments, such as -R to run a few tests), then fails on
# every test that skipped and the pass must run.
run_ctest() { # <build dir> <time scale> <pass> [ctest arguments...]
  local dir=$1 scale=$2 pass=$3 rc=0 junit
  shift 3
  junit="$(cd "$dir" && pwd)/ctest-junit.xml"
  rm -f "$junit"
  (cd "$dir" && ZK_TEST_TIME_SCALE=$scale ctest --output-on-failure -j"$(nproc)" --timeout $((600 * scale)) \
     --output-junit "$junit" "$@") || rc=$?
  if [ ! -s "$junit" ]; then
    echo "CTest left no results in $junit" >&2
    return 1
  fi
  not_run_tests "$junit" | check_skips "$pass" "the $pass tests in $dir" || rc=1
  return "$rc"
}
