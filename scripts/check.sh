#!/usr/bin/env bash
# Static checks over the project's own sources; exits non-zero when any of them fails:
#   1. formatting: clang-format (the committed .clang-format) over every tracked C++ file,
#   2. clang-tidy (the committed .clang-tidy) over the sources of the app's libraries and the
#      sync service in the build's compile_commands.json, in parallel, their headers included
#      (not the tests, benchmarks and tools, which would triple the time; not the build folders
#      or moc's generated files),
#   3. qmllint over the app's QML modules, with the import paths of the build: any warning fails.
#   scripts/check.sh [build folder, default ./build, built before]
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
jobs=${KESTRIM_JOBS:-$(nproc)}
cd "$root"
failed=()

# Tracked files when this is a git checkout, else everything outside the build folders.
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t sources < <(git -C "$root" ls-files '*.cpp' '*.h')
else
  mapfile -t sources < <(find . -path './build*' -prune -o \( -name '*.cpp' -o -name '*.h' \) \
    -type f -print | sed 's|^\./||' | sort)
fi

echo "check: clang-format (${#sources[@]} files)"
if ! clang-format --dry-run --Werror "${sources[@]}"; then
  echo "check: formatting differs from .clang-format; run clang-format -i on the files above" >&2
  failed+=(clang-format)
fi

# The product's own folders: the build folders and moc's output live elsewhere.
folders='app|cloud|core|e2e|l10n|platform|server|storage|theme|transfer|ui'
echo "check: clang-tidy (compile commands of $build, $jobs in parallel)"
start=$SECONDS
if [[ ${KESTRIM_CHECK_TIDY:-1} == 0 ]]; then
  echo "check: clang-tidy skipped (KESTRIM_CHECK_TIDY=0)"
elif ! run-clang-tidy -p "$build" -j "$jobs" -quiet \
    -header-filter="^$root/($folders)/" "^$root/($folders)/.*\\.cpp\$" \
    >"$build/clang-tidy.log" 2>&1; then
  grep -E "(warning|error):" -A3 "$build/clang-tidy.log" | grep -v "^clang-tidy-" >&2
  echo "check: clang-tidy found the problems above (full log: $build/clang-tidy.log)" >&2
  failed+=(clang-tidy)
fi
echo "check: clang-tidy took $((SECONDS - start)) s"

# qmllint over every QML file of the app's modules, with the module folders of the build as
# import paths: any warning in any file fails the check.
echo "check: qmllint"
qmllint=${QMLLINT:-/usr/lib/qt6/bin/qmllint}
imports=()
while read -r dir; do imports+=(-I "$dir"); done < <(
  find "$build" -path '*/Kestrim/*/qmldir' -not -path '*/stub/*' | sed -E 's|/Kestrim/[^/]+/qmldir$||' |
    sort -u)
mapfile -t qml_files < <(git -C "$root" ls-files 'app/*.qml' 'platform/*.qml' 'theme/*.qml' \
  'ui/*.qml' 2>/dev/null || find app platform theme ui -name '*.qml' 2>/dev/null)
if ! "$qmllint" "${imports[@]}" "${qml_files[@]}" >"$build/qmllint.log" 2>&1; then
  cat "$build/qmllint.log" >&2
  echo "check: qmllint found the problems above (${#qml_files[@]} files; log: $build/qmllint.log)" >&2
  failed+=(qmllint)
fi

if ((${#failed[@]} > 0)); then
  echo "check: FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "check: all clean"
