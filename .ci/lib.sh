# Shared by the CI scripts: source it, do not run it.

# Runs "$@" up to TIMES times, each in a subshell with `set -e` in force, and
# names each retry in the log with what was tried. Between two attempts it
# calls BETWEEN, when one is given (a function that ends what an attempt left
# behind). Fails when the last attempt fails.
#   with_retries TIMES NAME BETWEEN -- COMMAND...
with_retries() {
  local times="$1" name="$2" between="$3" attempt status
  shift 4
  for attempt in $(seq 1 "$times"); do
    # Outside an `if`, so that `set -e` holds inside the attempt.
    set +e
    (set -e; "$@")
    status=$?
    set -e
    [ "$status" = 0 ] && return 0
    if [ "$attempt" = "$times" ]; then
      echo "$name failed $times times (status $status)" >&2
      return 1
    fi
    echo "RETRY: $name, attempt $attempt failed (status $status); once more" >&2
    [ -n "$between" ] && "$between"
  done
}

# The project's version, as CMakeLists.txt, its one source, sets it.
project_version() {
  local root version
  root="$(dirname "${BASH_SOURCE[0]}")/.."
  version="$(sed -n 's/^project(quandrel VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")"
  [ -n "$version" ] || { echo "no version in CMakeLists.txt" >&2; return 1; }
  echo "$version"
}

# Fails when the Windows program EXE needs a DLL beyond the system's own.
check_windows_imports() {
  local imports
  # The tool's output is taken whole first, so that a failing tool fails
  # here instead of passing as "nothing found".
  imports="$(x86_64-w64-mingw32-objdump -p "$1")"
  if grep "DLL Name" <<<"$imports" | grep -viE 'KERNEL32|msvcrt'; then
    echo "$1 needs a DLL beyond the system's own" >&2
    return 1
  fi
}
