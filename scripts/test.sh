#!/usr/bin/env bash
# Builds the project with AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan, Debug) and runs every test there: a memory error or undefined
# behaviour anywhere the tests reach fails the run, not only a wrong result.
#
#   bash scripts/test.sh               the sanitizer build and its tests
#   bash scripts/test.sh plain asan    also the optimised build (build-plain)
#                                      that the demo and the benchmark use
#
# One build by default: the optimised build costs as much to compile again
# as the sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
variants=("$@")
[ "${#variants[@]}" -eq 0 ] && variants=(asan)
# A compiler cache, where the machine has one, makes a rebuild after a small
# change cheap; the build is the same without it.
launcher=()
if command -v ccache > /dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
for variant in "${variants[@]}"; do
  case "$variant" in
    plain) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
    asan) flags=(-DCMAKE_BUILD_TYPE=Debug -DTQ_SANITIZE=ON) ;;
    *)
      echo "scripts/test.sh: unknown build '$variant' (plain or asan)" >&2
      exit 2
      ;;
  esac
  dir=build-$variant
  cmake -S . -B "$dir" "${flags[@]}" "${launcher[@]}" > /dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== tests ($variant build)"
  # The end-to-end tests run whole jobs whose processes mostly wait (for
  # each other, for Priam's pauses, for files), so they run three to a core;
  # every other test keeps one to a core. Both sets run whatever the first
  # gave, and the run fails when either failed.
  status=0
  for set in "-L ^e2e$ -j $((3 * jobs))" "-LE ^e2e$ -j $jobs"; do
    # shellcheck disable=SC2086  # the set's options are words
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --test-dir "$dir" --output-on-failure --timeout 300 $set || status=1
  done
  [ "$status" -eq 0 ] || exit 1
done
