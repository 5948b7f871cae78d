#!/usr/bin/env bash
# The style CONTRIBUTING asks for, as CI checks it: every C++ file of the tree laid out as
# .clang-format says, and the names .clang-tidy checks right in the C++ files changed since
# KELTO_STYLE_BASE (default: the commit before HEAD, so on main the last change landed; every
# file when there is none). clang-tidy reads build/compile_commands.json: build first.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t sources < <(git ls-files '*.cpp' '*.hpp')
if ! clang-format --dry-run --Werror "${sources[@]}"; then
  echo "check_style: C++ above is not laid out as .clang-format says (clang-format -i FILE)" >&2
  exit 1
fi

base=${KELTO_STYLE_BASE:-HEAD~1}
if git rev-parse -q --verify "${base}^{commit}" >/dev/null; then
  mapfile -t changed < <(git diff --name-only --diff-filter=d "$base" HEAD -- '*.cpp' '*.hpp')
else
  changed=("${sources[@]}")
fi
# A header is checked through the files that compile it: its own .cpp where it has one.
units=()
for f in "${changed[@]}"; do
  unit=${f%.hpp}.cpp
  # Only what this build compiles (the Windows-only sources are not in it).
  if [[ -f $unit ]] && grep -qF "\"file\": \"$PWD/$unit\"" build/compile_commands.json; then units+=("$unit"); fi
done
mapfile -t units < <(printf '%s\n' "${units[@]}" | sort -u | sed '/^$/d')
if ((${#units[@]} == 0)); then
  echo "check_style: layout checked; no changed C++ file to check names in"
  exit 0
fi
echo "check_style: checking names in ${#units[@]} changed files"
printf '%s\n' "${units[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy -p build --quiet --warnings-as-errors='*' \
  --header-filter="^$PWD/(backend|launcher|models|bench|fuzz|embed)/"
