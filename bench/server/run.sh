#!/usr/bin/env bash
# Runs the kestrim-sync load benchmark by hand (not part of ctest): fetch and sync of a 50 KB
# vault by 50 concurrent clients, each request on a fresh TLS connection, with SQLite and with
# PostgreSQL, at 1,000 and 100,000 accounts; one keep-alive run beside; then where the service
# spends its CPU (callgrind on a smaller run: share inside OpenSSL, libargon2 and the rest).
#   bash bench/server/run.sh [BUILD_DIR]      (default: build)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
bench=$build/bench/server/bench_sync
[[ -x "$bench" ]] || { echo "run.sh: build bench_sync first (cmake --build $build --target bench_sync)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
clients=${CLIENTS:-50}
requests=${REQUESTS:-20}
workers=(--server-arg=--workers=64 --server-arg=--max-connections=512)

run_matrix() { # database URL
  local url=$1
  for accounts in 1000 100000; do
    "$bench" --database-url="$url" --accounts=$accounts --seed-only | grep seeded
    for op in fetch sync; do
      "$bench" --database-url="$url" --accounts=$accounts --no-seed --op=$op \
        --clients=$clients --requests=$requests "${workers[@]}" 2>/dev/null | grep accounts
    done
    "$bench" --database-url="$url" --accounts=$accounts --no-seed --op=fetch --keep-alive \
      --clients=$clients --requests=$requests "${workers[@]}" 2>/dev/null | grep accounts
  done
}

echo "== SQLite"
run_matrix "sqlite:$tmp/bench.db"
echo "== PostgreSQL"
"$root/tests/server/with-postgres.sh" bash -c "$(declare -f run_matrix); bench=$bench; clients=$clients; requests=$requests; workers=(${workers[*]}); run_matrix \"\$KESTRIM_TEST_PG_URL\""

if command -v valgrind >/dev/null; then
  echo "== CPU of the service (callgrind, SQLite, 1,000 accounts, fetch and sync, fresh TLS)"
  "$bench" --database-url="sqlite:$tmp/profile.db" --accounts=1000 --seed-only >/dev/null
  for op in fetch sync; do
    out=$tmp/callgrind.$op
    "$bench" --database-url="sqlite:$tmp/profile.db" --no-seed --op=$op --clients=2 --requests=3 \
      --server-prefix="valgrind --tool=callgrind --callgrind-out-file=$out" 2>/dev/null | grep accounts
    callgrind_annotate --threshold=100 "$out" 2>/dev/null | python3 -c '
import re, sys
total = 0; by = {}
for line in sys.stdin:
    m = re.match(r"\s*([\d,]+) \([ \d.]+%\)\s+(.*)$", line)
    if not m or "PROGRAM TOTALS" in line: continue
    ir = int(m.group(1).replace(",", "")); rest = m.group(2)
    obj = re.search(r"\[([^\]]+)\]\s*$", rest)
    name = obj.group(1).rsplit("/", 1)[-1] if obj else "kestrim-sync (own code and statically linked libraries)"
    total += ir; by[name] = by.get(name, 0) + ir
for name, ir in sorted(by.items(), key=lambda kv: -kv[1])[:8]:
    print("   %5.1f%%  %s" % (100.0 * ir / total, name))
ssl = sum(ir for n, ir in by.items() if n.startswith(("libcrypto", "libssl", "libargon2")))
print("   outside OpenSSL and libargon2: %.1f%% of instructions" % (100.0 - 100.0 * ssl / total))
'
  done
fi
