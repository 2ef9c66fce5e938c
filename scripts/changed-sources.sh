#!/usr/bin/env bash
# Prints the C++ sources (.cpp, .h) under DIRS that differ from where this branch left main: those
# changed in commits since the merge base, changed in the working tree, or untracked (not ignored).
# Deleted files are left out. With --includers it prints, in place of the headers, the .cpp files
# that include one of them, directly or through other headers of DIRS, since clang-tidy sees a
# header only through a file that includes it. Used by `make lint CHANGED=1`.
set -euo pipefail
cd "$(dirname "$0")/.."

includers=0
if [ "${1:-}" = --includers ]; then
  includers=1
  shift
fi
dirs=("$@")

base=$(git merge-base HEAD main 2>/dev/null) || {
  echo "changed-sources: no merge base of HEAD and a branch main to compare with" >&2
  exit 2
}

changed=$({
  git diff --name-only --diff-filter=d "$base" -- "${dirs[@]}"
  git ls-files --others --exclude-standard -- "${dirs[@]}"
} | grep -E '\.(cpp|h)$' | sort -u || true)

if [ "$includers" -eq 0 ]; then
  [ -z "$changed" ] || printf '%s\n' "$changed"
  exit 0
fi

# Headers are named in #include lines by a path that ends in their file name; a name shared by two
# headers brings in the includers of both, which costs time, never a finding.
headers=$(printf '%s\n' "$changed" | grep -E '\.h$' || true)
seen=""
while [ -n "$headers" ]; do
  seen=$(printf '%s\n%s\n' "$seen" "$headers" | sed '/^$/d' | sort -u)
  pattern=$(printf '%s\n' "$headers" | xargs -n 1 basename | sed 's/\./\\./g' | paste -sd '|')
  found=$(grep -rlE --include='*.h' "^#include \"([^\"]*/)?($pattern)\"" "${dirs[@]}" | sort -u || true)
  headers=$(comm -23 <(printf '%s\n' "$found" | sed '/^$/d') <(printf '%s\n' "$seen"))
done
{
  printf '%s\n' "$changed" | grep -E '\.cpp$' || true
  if [ -n "$seen" ]; then
    pattern=$(printf '%s\n' "$seen" | xargs -n 1 basename | sed 's/\./\\./g' | paste -sd '|')
    grep -rlE --include='*.cpp' "^#include \"([^\"]*/)?($pattern)\"" "${dirs[@]}" || true
  fi
} | sed '/^$/d' | sort -u
