#!/usr/bin/env bash
# Prints the folder of md4c's source as Debian 12 ships it (the upstream release; Debian adds only
# packaging), fetching it on the first call into ${XDG_CACHE_HOME:-~/.cache}/snip-md4c. Pinned by
# version and checksum. The Windows build compiles it into the program (Debian's library is for
# Linux only), the fuzz build compiles it with the sanitizers so that md4c's own reads are checked.
set -euo pipefail

MD4C_VERSION=0.4.8-1
MD4C_ORIG_SHA256=4a457df853425b6bb6e3457aa1d1a13bccec587a04c38c622b1013a0da41439f
cache=${SNIP_MD4C_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/snip-md4c}
source_dir=$cache/md4c-$MD4C_VERSION

if [[ ! -f $source_dir/src/md4c.c ]]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    tarball=md4c_${MD4C_VERSION%-*}.orig.tar.gz
    # The address apt knows where a deb-src entry is configured, Debian's pool otherwise.
    uri=$(apt-get source --print-uris -qq "md4c=$MD4C_VERSION" 2>/dev/null |
        sed -n "s/^'\([^']*\/$tarball\)'.*/\1/p" || true)
    uri=${uri:-http://deb.debian.org/debian/pool/main/m/md4c/$tarball}
    if ! curl -fsSL -o "$work/$tarball" "$uri"; then
        echo "md4c_source.sh: Debian's source of md4c $MD4C_VERSION is not reachable ($uri)." >&2
        exit 1
    fi
    echo "$MD4C_ORIG_SHA256  $work/$tarball" | sha256sum --check --quiet >&2
    mkdir -p "$work/md4c" "$cache"
    tar -xzf "$work/$tarball" -C "$work/md4c" --strip-components=1
    rm -rf "$source_dir"
    mv "$work/md4c" "$source_dir"
fi
echo "$source_dir"
