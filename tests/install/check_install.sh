#!/usr/bin/env bash
# Installs the built project into a temporary prefix and uses it as a new
# user would: the installed files, the shared library's name and exports, a
# C program built through pkg-config, a CMake project through find_package,
# and the installed zq-diarize with its installed model, also after the
# whole prefix is moved.
# Usage: check_install.sh BUILD_DIR SOURCE_DIR CMAKE CC NM LIBDIR
set -u
build=$1
src=$2
cmake=$3
cc=$4
nm=$5
libdir=$6
sample="$src/samples/conversation.mp3"
turn='^10\.400 15\.328 1$'
# shellcheck source=../support/checks.sh
. "$src/tests/support/checks.sh"

# check_segments NAME OUTPUT: the sample's four turns, the third as below.
check_segments() {
  grep -Eq "$turn" "$2" || fail "$1: no segment /$turn/: $(head -c 300 "$2")"
  [ "$(grep -Ec '^[0-9.]+ [0-9.]+ [12]$' "$2")" -eq 4 ] || fail "$1: expected 4 segments"
}

prefix="$tmp/prefix"
if ! "$cmake" --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1; then
  cat "$tmp/install.log"
  fail "cmake --install failed"
  finish install
fi

# Exactly these files: no static archive, no internal header, no test program.
cat >"$tmp/expected" <<LIST
bin/zq-diarize
bin/zq-model-writer
include/zq_quelda.h
$libdir/cmake/zq_quelda/zq_quelda-config-version.cmake
$libdir/cmake/zq_quelda/zq_quelda-config.cmake
$libdir/cmake/zq_quelda/zq_quelda-targets-CONFIG.cmake
$libdir/cmake/zq_quelda/zq_quelda-targets.cmake
$libdir/libzq_quelda.so -> libzq_quelda.so.1
$libdir/libzq_quelda.so.1 -> libzq_quelda.so.1.0.0
$libdir/libzq_quelda.so.1.0.0
$libdir/pkgconfig/zq_quelda.pc
share/zq_quelda/demo.zq
LIST
(cd "$prefix" && find . ! -type d -printf '%P\n' | sort | while read -r f; do
  if [ -L "$f" ]; then echo "$f -> $(readlink "$f")"; else echo "$f"; fi
done) | sed 's/zq_quelda-targets-[a-z]*\.cmake/zq_quelda-targets-CONFIG.cmake/' >"$tmp/installed"
diff -u "$tmp/expected" "$tmp/installed" || fail "installed files differ from the list above"
cmp -s "$src/include/zq_quelda.h" "$prefix/include/zq_quelda.h" || fail "installed header differs"
cmp -s "$src/models/demo.zq" "$prefix/share/zq_quelda/demo.zq" || fail "installed model differs"

library="$prefix/$libdir/libzq_quelda.so.1.0.0"
readelf -d "$library" | grep -q 'Library soname: \[libzq_quelda\.so\.1\]' || fail "SONAME is not libzq_quelda.so.1"
"$cmake" -DNM="$nm" -DLIBRARY="$library" -P "$src/tests/check_exports.cmake" >"$tmp/exports" 2>&1 ||
  fail "installed library: $(cat "$tmp/exports")"

# The installed program finds the installed model and the installed library.
"$prefix/bin/zq-diarize" "$sample" >"$tmp/cli" 2>&1 || fail "installed zq-diarize: $(head -c 300 "$tmp/cli")"
sed -E 's/^ +//; s/ +/ /g' "$tmp/cli" >"$tmp/cli.plain"
check_segments "installed zq-diarize" "$tmp/cli.plain"
"$prefix/bin/zq-model-writer" --layers 1 --hidden 8 --embedding 4 --window 20 --margin 2 "$tmp/random.zq" ||
  fail "installed zq-model-writer failed"
"$prefix/bin/zq-diarize" --model "$tmp/random.zq" "$sample" >"$tmp/out" 2>&1 ||
  fail "model from the installed zq-model-writer: $(head -c 300 "$tmp/out")"

# A C program through pkg-config, as the README shows.
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
version=$(pkg-config --modversion zq_quelda) || fail "pkg-config does not find zq_quelda"
[ "$("$prefix/bin/zq-diarize" --version)" = "zq-diarize $version" ] ||
  fail "zq-diarize --version is not the package version $version"
# shellcheck disable=SC2046
if "$cc" -std=c99 -Wall -Wextra -Werror -o "$tmp/c-consumer" "$src/tests/install/consumer.c" \
    $(pkg-config --cflags --libs zq_quelda) -Wl,-rpath,"$(pkg-config --variable=libdir zq_quelda)" >"$tmp/cc.log" 2>&1; then
  "$tmp/c-consumer" "$prefix/share/zq_quelda/demo.zq" "$sample" >"$tmp/out" 2>&1 ||
    fail "pkg-config consumer: $(head -c 300 "$tmp/out")"
  check_segments "pkg-config consumer" "$tmp/out"
else
  fail "pkg-config consumer does not build: $(head -c 600 "$tmp/cc.log")"
fi

# A CMake project through find_package, from the install prefix only.
project="$src/tests/install/cmake_project"
if "$cmake" -S "$project" -B "$tmp/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_BUILD_TYPE=Release >"$tmp/cmake.log" 2>&1 &&
  "$cmake" --build "$tmp/cmake-build" >>"$tmp/cmake.log" 2>&1; then
  grep -q "^zq_quelda_DIR:PATH=$prefix/$libdir/cmake/zq_quelda$" "$tmp/cmake-build/CMakeCache.txt" ||
    fail "find_package took zq_quelda from elsewhere: $(grep zq_quelda_DIR "$tmp/cmake-build/CMakeCache.txt")"
  "$tmp/cmake-build/consumer" "$prefix/share/zq_quelda/demo.zq" "$sample" >"$tmp/out" 2>&1 ||
    fail "CMake consumer: $(head -c 300 "$tmp/out")"
  check_segments "CMake consumer" "$tmp/out"
else
  fail "CMake consumer does not build: $(tail -c 1000 "$tmp/cmake.log")"
fi
# The package version: 1.x is accepted, 2.0 is not.
"$cmake" -S "$project" -B "$tmp/cmake-build-2" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
  -DZQ_QUELDA_WANTED=2.0 >"$tmp/cmake2.log" 2>&1 && fail "find_package(zq_quelda 2.0) accepted version 1"

# A moved prefix still works: the program finds library and model relative
# to itself.
mv "$prefix" "$tmp/moved"
"$tmp/moved/bin/zq-diarize" "$sample" >"$tmp/cli" 2>&1 || fail "moved zq-diarize: $(head -c 300 "$tmp/cli")"
sed -E 's/^ +//; s/ +/ /g' "$tmp/cli" >"$tmp/cli.plain"
check_segments "moved zq-diarize" "$tmp/cli.plain"

# A staged install (DESTDIR) writes the final prefix into the pkg-config file.
DESTDIR="$tmp/stage" "$cmake" --install "$build" --prefix /opt/zq >/dev/null 2>&1 || fail "DESTDIR install failed"
grep -qx 'prefix=/opt/zq' "$tmp/stage/opt/zq/$libdir/pkgconfig/zq_quelda.pc" ||
  fail "staged pkg-config file: $(head -1 "$tmp/stage/opt/zq/$libdir/pkgconfig/zq_quelda.pc")"

finish install
