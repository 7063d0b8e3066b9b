#!/usr/bin/env bash
# Runs the kestrim-sync load benchmark by hand (not part of ctest): fetch and sync of a 50 KB
# vault by 50 concurrent clients, each request on a fresh TLS connection, with SQLite and with
# PostgreSQL, at 1,000 and 100,000 accounts; one keep-alive run beside; then where the service
# spends its CPU (callgrind on a smaller run: share inside OpenSSL, libargon2 and the rest).
#   bash bench/server/run.sh [BUILD_DIR]        (default: build)
#   bash bench/server/run.sh BUILD_DIR cache    only the credential cache's figures: fetch and
#     sync by 20 clients at the default 16 workers, SQLite, 1,000 accounts, fresh TLS per
#     request; repeat requests of known devices and first requests with the cache, repeat
#     requests without it; ROUNDS (default 3) interleaved rounds, then the median of each.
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

if [[ "${2:-}" == cache ]]; then
  rounds=${ROUNDS:-3}
  db="sqlite:$tmp/cache.db"
  "$bench" --database-url="$db" --accounts=1000 --seed-only | grep seeded
  for round in $(seq "$rounds"); do
    for op in fetch sync; do
      for run in "device" "first" "device --server-arg=--credential-cache-minutes=0"; do
        # shellcheck disable=SC2086
        "$bench" --database-url="$db" --accounts=1000 --no-seed --op=$op --pattern=$run \
          --clients=20 --requests=20 2>/dev/null | grep accounts | sed "s/^/$op ${run#* }| /"
      done
    done
  done | tee "$tmp/cache.txt"
  echo "== medians over $rounds rounds (req/s, CPU ms per request)"
  python3 - "$tmp/cache.txt" <<'PY'
import re, statistics, sys
runs = {}
for line in open(sys.argv[1]):
    label, _, rest = line.partition("|")
    m = re.search(r"([\d.]+) req/s.*CPU\s+([\d.]+) ms/request.*errors (\d+)", rest)
    pattern = re.search(r"(device|first|random)", rest).group(1)
    key = label.split()[0] + " " + pattern + (" (cache off)" if "minutes=0" in label else "")
    runs.setdefault(key, []).append((float(m.group(1)), float(m.group(2)), int(m.group(3))))
for key, values in runs.items():
    print("%-24s %7.1f req/s  %5.1f CPU-ms/request  errors %d  (%d runs)" % (key,
          statistics.median(v[0] for v in values), statistics.median(v[1] for v in values),
          sum(v[2] for v in values), len(values)))
PY
  exit 0
fi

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
