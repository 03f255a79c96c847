#!/usr/bin/env bash
# Usage: enable_debian_component.sh COMPONENT PACKAGE
# Makes PACKAGE installable when it lives in a Debian component (non-free,
# contrib) that apt's sources do not enable: when apt has no candidate for it,
# copies the machine's own Debian archive entries (their URIs, suites and key;
# not the security archive) with COMPONENT into
# /etc/apt/sources.list.d/zq-COMPONENT.sources, so whatever mirror the machine
# uses is used. Does nothing when PACKAGE is installed or installable. Run as
# root or through sudo.
set -euo pipefail
component=$1
package=$2
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
list=/etc/apt/sources.list.d/zq-$component.sources

has_candidate() {
  local candidate
  candidate=$(apt-cache policy "$1" 2>/dev/null | awk '/Candidate:/ {print $2}')
  [ -n "$candidate" ] && [ "$candidate" != "(none)" ]
}
# Prints the Debian archive entries of the deb822 files and the one-line
# sources.list as deb822 stanzas with the component.
debian_entries() {
  local files=()
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && [[ "$f" != /etc/apt/sources.list.d/zq-* ]] && files+=("$f")
  done
  if [ ${#files[@]} -gt 0 ]; then
    awk -v component="$component" '
      function flush() {
        if (types ~ /(^| )deb( |$)/ && uris != "" && suites != "" && enabled != "no" &&
            suites !~ /-security/ && uris !~ /-security/) {
          printf "Types: deb\nURIs: %s\nSuites: %s\nComponents: %s\n", uris, suites, component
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
    awk -v component="$component" '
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
          printf "Types: deb\nURIs: %s\nSuites: %s\nComponents: %s\n\n", order[k], suites[order[k]], component
      }
    ' /etc/apt/sources.list
  fi
}

dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" && exit 0
has_candidate "$package" || $SUDO apt-get update -qq
if ! has_candidate "$package" && [ ! -f "$list" ]; then
  entries=$(debian_entries)
  if [ -z "$entries" ]; then
    echo "enable_debian_component.sh: no Debian archive entry found in apt's sources; enable the $component component by hand" >&2
    exit 1
  fi
  printf '%s\n' "$entries" | $SUDO tee "$list" >/dev/null
  $SUDO apt-get update -qq
fi
