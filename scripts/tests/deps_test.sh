#!/usr/bin/env bash
# scripts/deps against fake dpkg-query, apt-get and node on a PATH of their
# own: which packages it asks apt-get for, given which of node and npm exist.
set -uo pipefail
deps="$(cd "$(dirname "$0")/.." && pwd)/deps"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# fake_node VERSION DIR: a node that prints VERSION.
fake_node() { printf '#!/bin/bash\necho %s\n' "$1" >"$2/node"; chmod +x "$2/node"; }

# case NAME NODE_VERSION|- NPM(yes|no) EXPECTED_STATUS EXPECTED_INSTALL
case_() {
  local name=$1 node=$2 npm=$3 want_status=$4 want_install=$5
  local bin="$work/$name"
  mkdir -p "$bin"
  [[ $node != - ]] && fake_node "$node" "$bin"
  [[ $npm == yes ]] && printf '#!/bin/bash\necho 11.0.0\n' >"$bin/npm" && chmod +x "$bin/npm"
  printf '#!/bin/bash\necho 0\n' >"$bin/id"; chmod +x "$bin/id"
  # Every package is installed but Node.js's two.
  cat >"$bin/dpkg-query" <<'Q'
#!/bin/bash
shift 2
for p in "$@"; do [[ $p == nodejs || $p == npm ]] || echo "$p install ok installed"; done
Q
  # apt-get records what it installs; Debian 12's nodejs is 18.
  cat >"$bin/apt-get" <<A
#!/bin/bash
[[ " \$* " == *" install "* ]] || exit 0
shift 6
echo "\$*" >>"$bin/installed"
for p in "\$@"; do
  [[ \$p == nodejs ]] && printf '#!/bin/bash\necho v18.19.0\n' >"$bin/node" && /bin/chmod +x "$bin/node"
  [[ \$p == npm ]] && printf '#!/bin/bash\necho 9.2.0\n' >"$bin/npm" && /bin/chmod +x "$bin/npm"
done
exit 0
A
  chmod +x "$bin/dpkg-query" "$bin/apt-get"
  PATH="$bin" /bin/bash "$deps" >"$bin/out" 2>&1
  local status=$?
  local installed
  installed=$(cat "$bin/installed" 2>/dev/null)
  local refused=yes
  ((status == 0)) || grep -q "deps: the page needs Node.js 20.19 or later" "$bin/out" || refused=no
  if [[ $status != "$want_status" || $installed != "$want_install" || $refused == no ]]; then
    echo "FAIL $name: status $status (want $want_status), installed '$installed' (want '$want_install')"
    sed 's/^/  | /' "$bin/out"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

case_ node-and-npm        v20.20.2 yes 0 ""
case_ node-without-npm    v20.20.2 no  0 "npm"
case_ node22-without-npm  v22.12.0 no  0 "npm"
# Debian 12's own nodejs is too old: installed, then refused with the message.
case_ neither             -        no  1 "nodejs npm"
case_ old-node-with-npm   v18.19.0 yes 1 ""

exit $((failures > 0))
