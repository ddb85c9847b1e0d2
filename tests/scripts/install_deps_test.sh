#!/usr/bin/env bash
# Runs scripts/install-deps against stand-ins for dpkg, apt-get, id and sudo,
# so that what it would install, and how, shows without touching the machine.
# The sudo stand-in resets the environment as the real one does.
set -u
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# run_case NAME UID SUDO MISSING EXPECTED_STATUS EXPECTED_APT_CALLS [STDERR_LINES]
# MISSING: the package names dpkg does not know as installed.
# EXPECTED_APT_CALLS: one line per apt-get call, as the stand-in logs it.
# STDERR_LINES: text each of which some line of standard error must hold.
run_case() {
  local name=$1 uid=$2 sudo=$3 missing=$4 want_status=$5 want_calls=$6 want_err=${7:-}
  local bin=$work/$name/bin log=$work/$name/apt-calls
  mkdir -p "$bin"
  : >"$log"
  ln -s "$(command -v bash)" "$bin/bash"
  ln -s "$(command -v dirname)" "$bin/dirname"
  ln -s "$(command -v env)" "$bin/env"
  printf '#!%s\n[ "$1" = -u ] && echo %s\n' "$bin/bash" "$uid" >"$bin/id"
  printf '#!%s\nfor m in %s; do [ "$2" = "$m" ] && exit 1; done\nexit 0\n' \
    "$bin/bash" "$missing" >"$bin/dpkg"
  printf '#!%s\necho "DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-} apt-get $*" >>%s\n' \
    "$bin/bash" "$log" >"$bin/apt-get"
  if [ "$sudo" = sudo ]; then
    printf '#!%s\nexec env -i PATH="$PATH" "$@"\n' "$bin/bash" >"$bin/sudo"
  fi
  chmod +x "$bin"/*

  local status=0
  env -i PATH="$bin" "$bin/bash" "$repo/scripts/install-deps" \
    >"$work/$name/out" 2>"$work/$name/err" || status=$?
  local calls
  calls=$(cat "$log")
  if [ "$status" != "$want_status" ] || [ "$calls" != "$want_calls" ]; then
    echo "FAIL $name: status $status (want $want_status), apt-get calls:"
    echo "$calls"
    echo "want:"
    echo "$want_calls"
    cat "$work/$name/err"
    failures=$((failures + 1))
    return
  fi
  local text
  while IFS= read -r text; do
    [ -n "$text" ] || continue
    if ! grep -qF -- "$text" "$work/$name/err"; then
      echo "FAIL $name: standard error lacks \"$text\":"
      cat "$work/$name/err"
      failures=$((failures + 1))
      return
    fi
  done <<<"$want_err"
  echo "ok   $name"
}

none=
nf=DEBIAN_FRONTEND=noninteractive
jpeg_all="libjpeg-dev libjpeg62-turbo-dev libjpeg-turbo8-dev"

run_case all-present-root 0 nosudo "$none" 0 ""
run_case all-present-user 1000 nosudo "$none" 0 ""
run_case missing-root 0 nosudo "libbenchmark-dev time" 0 \
"$nf apt-get update -qq
$nf apt-get install -y -qq libbenchmark-dev time"
run_case missing-user-sudo 1000 sudo "libtbb-dev" 0 \
"$nf apt-get update -qq
$nf apt-get install -y -qq libtbb-dev"
run_case missing-user-no-sudo 1000 nosudo "libtiff-dev time" 1 "" \
"missing packages: libtiff-dev time
apt-get update && apt-get install -y libtiff-dev time"
# Debian's and Ubuntu's names of libjpeg-turbo, and pkgconf in place of
# pkg-config, each meet the need; with none of them, the name all have.
run_case jpeg-debian-name-only 0 nosudo "libjpeg-dev libjpeg-turbo8-dev pkg-config" 0 ""
run_case jpeg-ubuntu-name-only 0 nosudo "libjpeg-dev libjpeg62-turbo-dev" 0 ""
run_case jpeg-none 0 nosudo "$jpeg_all pkg-config pkgconf" 0 \
"$nf apt-get update -qq
$nf apt-get install -y -qq pkg-config libjpeg-dev"

[ "$failures" -eq 0 ]
