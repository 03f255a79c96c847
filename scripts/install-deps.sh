#!/usr/bin/env bash
# Installs every package the build and the tests need (Debian; run as root or
# through sudo). Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  clang libclang-rt-14-dev          # libFuzzer targets
  libgtest-dev libgmock-dev libbenchmark-dev
  libsndfile1-dev                   # WAV, FLAC and MP3 decoding
  libogg-dev libopus-dev libvorbis-dev  # Ogg Opus and Ogg Vorbis decoding
  libfdk-aac-dev                    # AAC in MP4 (Debian non-free)
  libopencore-amrnb-dev             # AMR-NB in 3GP/MP4
  libwebm-dev                       # WebM demuxing
)

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

# libfdk-aac-dev lives in Debian's non-free component: enable it once when
# apt has no candidate for the package, by copying the machine's own Debian
# archive entry (its URIs, suites and key; not the security archive) with the
# component non-free, so whatever mirror the machine uses is used.
non_free_list=/etc/apt/sources.list.d/zq-non-free.sources
has_candidate() {
  local candidate
  candidate=$(apt-cache policy "$1" 2>/dev/null | awk '/Candidate:/ {print $2}')
  [ -n "$candidate" ] && [ "$candidate" != "(none)" ]
}
# Prints the Debian archive entries of the deb822 files and the one-line
# sources.list as deb822 stanzas with the component non-free.
debian_non_free_entries() {
  local files=()
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && [ "$f" != "$non_free_list" ] && files+=("$f")
  done
  if [ ${#files[@]} -gt 0 ]; then
    awk '
      function flush() {
        if (types ~ /(^| )deb( |$)/ && uris != "" && suites != "" && enabled != "no" &&
            suites !~ /-security/ && uris !~ /-security/) {
          printf "Types: deb\nURIs: %s\nSuites: %s\nComponents: non-free\n", uris, suites
          if (signed != "") printf "Signed-By: %s\n", signed
          printf "\n"
        }
        types = uris = suites = signed = enabled = key = ""
      }
      FNR == 1 { flush() }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      /^[ \t]/ {
        # A folded line continues the field above it.
        value = $0; sub(/^[ \t]+/, "", value)
        if (key == "uris") uris = uris " " value
        else if (key == "suites") suites = suites " " value
        else if (key == "types") types = types " " value
        else if (key == "signed-by") signed = signed "\n" $0 # an inline key keeps its lines
        next
      }
      {
        line = $0
        key = tolower(line); sub(/:.*/, "", key)
        value = line; sub(/^[^:]*:[ \t]*/, "", value)
        if (key == "types") types = value
        else if (key == "uris") uris = value
        else if (key == "suites") suites = value
        else if (key == "signed-by") signed = value
        else if (key == "enabled") enabled = tolower(value)
      }
      END { flush() }
    ' "${files[@]}"
  fi
  if [ -f /etc/apt/sources.list ]; then
    # deb [options] URI suite component...: suites grouped by URI.
    awk '
      $1 == "deb" {
        i = 2
        if ($i ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
        uri = $i; suite = $(i + 1)
        if (uri == "" || suite == "" || suite ~ /-security/ || uri ~ /-security/) next
        if (!(uri in suites)) order[++n] = uri
        if ((" " suites[uri] " ") !~ (" " suite " ")) suites[uri] = suites[uri] (suites[uri] == "" ? "" : " ") suite
      }
      END {
        for (k = 1; k <= n; k++)
          printf "Types: deb\nURIs: %s\nSuites: %s\nComponents: non-free\n\n", order[k], suites[order[k]]
      }
    ' /etc/apt/sources.list
  fi
}
if ! dpkg-query -W -f='${Status}' libfdk-aac-dev 2>/dev/null | grep -q "install ok installed"; then
  if ! has_candidate libfdk-aac-dev; then
    $SUDO apt-get update -qq
  fi
  if ! has_candidate libfdk-aac-dev && [ ! -f "$non_free_list" ]; then
    entries=$(debian_non_free_entries)
    if [ -z "$entries" ]; then
      echo "install-deps.sh: no Debian archive entry found in apt's sources; enable the non-free component by hand" >&2
      exit 1
    fi
    printf '%s\n' "$entries" | $SUDO tee "$non_free_list" >/dev/null
    $SUDO apt-get update -qq
  fi
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
