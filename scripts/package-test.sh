#!/usr/bin/env bash
# Builds the Debian package the way a packager would (Release, no tests, no
# benchmarks, only the compiler, CMake, Ninja and the decoders' libraries
# needed: libisal-dev, libzstd-dev, liblzma-dev, libbz2-dev, libmaxminddb-dev),
# checks
# what is in it, unpacks it into a temporary directory and runs what was
# installed there: make-geodb and geotally on the sample data, compared with
# the programs of the release build, the manual pages through man, and the
# bash completions. The machine's package database is never touched.
# Usage: scripts/package-test.sh
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
release=$("$root/scripts/setup.sh" release | tail -n 1)
build="$root/build/package"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
step() { echo "== $*" >&2; }

step "packager's build in $build"
rm -rf "$build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >&2
cmake --build "$build" >&2
# Neither GoogleTest nor Google Benchmark may have been looked for.
if grep -E '^(GTest_DIR|benchmark_DIR|GTEST_[A-Z_]*):' "$build/CMakeCache.txt" >&2; then
  fail "a build without tests looked for GoogleTest or Google Benchmark"
fi

step "package"
(cd "$build" && cpack -G DEB) >&2
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb="$build/geotally_${version}_$(dpkg --print-architecture).deb"
[[ -f $deb ]] || { fail "no package at $deb"; exit 1; }
dpkg-deb -I "$deb"
dpkg-deb -c "$deb"

step "package fields"
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == geotally ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version: $(field Version), the project says $version"
for name in Section Priority Maintainer Description; do
  [[ -n $(field "$name") ]] || fail "no $name field"
done
# Worked out by dpkg-shlibdeps: the C and C++ runtimes and the decoders.
depends=$(field Depends)
depends_names=$(tr ',' '\n' <<<"$depends" | awk '{print $1}')
for library in libc6 libstdc++6 libisal2 libzstd1 liblzma5 libbz2-1.0 libmaxminddb0; do
  grep -qxF "$library" <<<"$depends_names" || fail "Depends lacks $library: $depends"
done
# Every dependency is installed here, so the package would install.
IFS=',' read -ra alternatives <<<"$depends"
for alternative in "${alternatives[@]}"; do
  name=$(awk '{print $1}' <<<"$alternative")
  dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed" ||
    fail "dependency $name is not installed on this machine"
done

step "lintian"
# Errors and warnings fail; the hints a packager's own build flags settle
# (hardening) are only informational.
lintian --fail-on error,warning "$deb" || fail "lintian"

step "package contents"
# Every page under man/ documents a program; each program comes with its
# page and, where there is one, its completion.
expected=()
for page in "$root"/man/*.1; do
  program=$(basename "$page" .1)
  expected+=("./usr/bin/$program" "./usr/share/man/man1/$program.1.gz")
done
# Pages of file formats document no program.
for page in "$root"/man/*.5; do
  expected+=("./usr/share/man/man5/$(basename "$page").gz")
done
# The nightly report is an administrator's command, run by its timer.
expected+=("./usr/sbin/geotally-report" "./usr/share/man/man8/geotally-report.8.gz"
  "./usr/lib/systemd/system/geotally-report.service" "./usr/lib/systemd/system/geotally-report.timer")
for completion in "$root"/completions/*; do
  expected+=("./usr/share/bash-completion/completions/$(basename "$completion")")
done
expected+=("./usr/share/doc/geotally/copyright" "./usr/share/doc/geotally/changelog.gz")
actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
if ! diff <(printf '%s\n' "${expected[@]}" | sort) <(echo "$actual") >&2; then
  fail "package files differ from the expected list (< expected, > in the package)"
fi
dpkg-deb -c "$deb" | awk '$2 != "root/root" {print}' | grep . >&2 && fail "files not owned by root"

step "install into $work/root"
dpkg-deb -x "$deb" "$work/root"
usr="$work/root/usr"

for page in "$usr"/share/man/man[158]/*.gz "$usr/share/doc/geotally/changelog.gz"; do
  # gzip header: no file name (flag byte 0), no time stamp, "maximum
  # compression" (extra flags 2), as Debian's policy asks.
  header=$(od -An -tx1 -N10 "$page" | tr -d ' \n')
  [[ ${header:6:2} == 00 && ${header:8:8} == 00000000 && ${header:16:2} == 02 ]] ||
    fail "$(basename "$page") is not compressed with gzip -9n (header $header)"
  [[ $page == */changelog.gz ]] && continue
  # The .TH line carries the project's version.
  th_line=$(zcat "$page" | grep '^\.TH')
  [[ $th_line == *"\"geotally $version\""* ]] ||
    fail "$(basename "$page"): .TH line without the version $version"
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "man reports for $(basename "$page"): $warnings"
  # Captured whole: grep -q ending a pipe early would make man fail on SIGPIPE.
  rendered=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
  grep -q '^NAME' <<<"$rendered" || fail "$(basename "$page") renders no NAME section"
done
MANPATH="$usr/share/man" man -w geotally >/dev/null || fail "man geotally finds no page"

changelog_version=$(zcat "$usr/share/doc/geotally/changelog.gz" | sed -n '1s/^geotally (\(.*\)).*/\1/p')
[[ $changelog_version == "$version" ]] ||
  fail "packaging/changelog's top entry is $changelog_version, the project's version $version"
diff -u "$root/packaging/copyright" "$usr/share/doc/geotally/copyright" >&2 ||
  fail "copyright file differs from packaging/copyright"

step "installed programs on the sample data"
"$usr/bin/make-geodb" "$root/sample/ranges.csv" "$work/sample.bin"
cmp "$work/sample.bin" "$release/sample/sample.bin" || fail "installed make-geodb made a different database"
run_sample() {
  "$1" "$2" --log-file="$root/sample/access.log" --log-file="$root/sample/access-2.log.gz" \
    --date-from=2026-11-01T00:00:00
}
run_sample "$usr/bin/geotally" "$work/sample.bin" >"$work/installed.json"
run_sample "$release/geotally" "$release/sample/sample.bin" >"$work/built.json"
cmp "$work/installed.json" "$work/built.json" || fail "installed geotally printed a different report"
grep -q '"UniqueVisits"' "$work/installed.json" || fail "the sample report is empty"
cmp "$usr/sbin/geotally-report" "$root/scripts/nightly-report.sh" ||
  fail "the installed geotally-report is not scripts/nightly-report.sh"
[[ -x "$usr/sbin/geotally-report" ]] || fail "the installed geotally-report is not executable"
status=0
"$usr/bin/geotally" >/dev/null || status=$?
[[ $status == 2 ]] || fail "installed geotally without arguments exits $status, not 2"

step "bash completions"
completion_result=$(
  cd "$work"
  touch access.log access.log.1 access.log.2.gz
  # Outside a real completion compopt has nothing to set.
  compopt() { :; }
  source "$usr/share/bash-completion/completions/geotally"
  source "$usr/share/bash-completion/completions/make-geodb"
  source "$usr/share/bash-completion/completions/geotally-html"
  complete_line() {
    COMP_LINE=$1 COMP_POINT=${#1} COMPREPLY=()
    read -ra COMP_WORDS <<<"$1"
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    "$2"
    # Readline sorts the candidates itself; compgen lists files unsorted.
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' '|'
    echo
  }
  complete_line "geotally sample.bin --lo" _geotally
  complete_line "geotally sample.bin --log-file=access.log." _geotally
  complete_line "geotally sample.bin --nice=1" _geotally
  complete_line "geotally sample.bin --date-t" _geotally
  complete_line "geotally sample.bin --log-format=c" _geotally
  complete_line "geotally sample.bin --exclude" _geotally
  complete_line "geotally sample.bin --exclude-address=@access.log.2" _geotally
  complete_line "make-geodb access.log.2" _make_geodb
  complete_line "make-geodb -" _make_geodb
  complete_line "make-geodb --overlaps=n" _make_geodb
  complete_line "geotally-html --t" _geotally_html
  complete_line "geotally-html access.log.2" _geotally_html
)
expected_completions="--log-file=|--log-format=|
access.log.1|access.log.2.gz|
1|10|11|12|13|14|15|16|17|18|19|
--date-to=|
caddy|combined|common|
--exclude-address=|--exclude-crawlers|
access.log.2.gz|
access.log.2.gz|
--|--help|--overlaps=|--version|-v|
narrower|
--title|
access.log.2.gz|"
[[ $completion_result == "$expected_completions" ]] ||
  fail "completions: got $completion_result"

if ((failures > 0)); then
  echo "package test: $failures failure(s)" >&2
  exit 1
fi
echo "package test passed: $deb" >&2
