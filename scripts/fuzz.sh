#!/usr/bin/env bash
# Builds the libFuzzer targets (scripts/asan-build.sh, in ./build-asan) and runs each for a
# fixed time, starting from its seed corpus in fuzz/corpus/<name> (the transfer readers also from
# the sample files in tests/transfer/samples). What a run finds stays out of the source tree:
# inputs go to a throwaway folder, a crashing input to build-asan/fuzz-findings.
#   scripts/fuzz.sh [seconds per target, default 25] [target ...]
# Exits non-zero when any target finds a crash, a leak or a time-out.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KESTRIM_ASAN_BUILD_DIR:-$root/build-asan}
seconds=${1:-25}
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(vault_document totp merge cipher api_reply api_reply_v2 api_request links migration
           aegis twofas andotp bitwarden backup import)
fi

"$root/scripts/asan-build.sh" --target "${targets[@]/#/fuzz_}"
source "$root/scripts/sanitizer-options.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
findings=$build/fuzz-findings
failed=()
for name in "${targets[@]}"; do
  corpus=$work/$name
  mkdir -p "$corpus" "$findings"
  [[ -d $root/fuzz/corpus/$name ]] && cp "$root/fuzz/corpus/$name"/* "$corpus"/
  case $name in
    aegis | twofas | andotp | bitwarden) cp "$root/tests/transfer/samples/$name"* "$corpus"/ 2>/dev/null || true ;;
    backup | import) cp "$root/tests/transfer/samples"/*.{json,2fas,txt} "$corpus"/ ;;
  esac
  echo "fuzz: $name for ${seconds} s"
  if ! "$build/fuzz/fuzz_$name" "$corpus" -max_total_time="$seconds" -timeout=20 \
      -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1 \
      -artifact_prefix="$findings/$name-" >"$work/$name.log" 2>&1; then
    tail -n 60 "$work/$name.log"
    failed+=("$name")
  else
    grep -E "^(stat::number_of_executed_units|stat::new_units_added)" "$work/$name.log" |
      tr '\n' ' ' | sed "s/^/fuzz: $name: /"
    echo
  fi
done
if ((${#failed[@]} > 0)); then
  echo "fuzz: findings in ${failed[*]} (inputs in $findings)" >&2
  exit 1
fi
