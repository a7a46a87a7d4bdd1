#!/usr/bin/env bash
# Builds the Debian package kelvan_VERSION_ARCH.deb (debhelper, debian/).
#
#   tools/package.sh [--build-dir DIR] [--out DIR] [--jobs N] [--no-lintian]
#
# Without --build-dir it builds a copy of the checkout (the files git knows
# and the new ones it does not ignore) with Debian's build flags, as a build
# on a clean machine would, after tools/deps.sh has installed what that
# needs. With --build-dir it packs what an already built tree holds (cmake
# --install): quick, for the test suite. The package goes to --out (default
# <checkout>/build-package); lintian checks it unless --no-lintian.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

usage() {
    cat <<'TEXT'
usage: tools/package.sh [--build-dir DIR] [--out DIR] [--jobs N] [--no-lintian]
  --build-dir DIR   pack the programs of this built tree instead of building
  --out DIR         where the package goes (default: <checkout>/build-package)
  --jobs N          parallel compile jobs (default: the number of processors)
  --no-lintian      do not check the package with lintian
TEXT
}

prebuilt=""
out="$here/build-package"
jobs=$(nproc)
lint=1
options=$(getopt -o h -l help,build-dir:,out:,jobs:,no-lintian -n package.sh -- "$@") || {
    usage >&2
    exit 2
}
eval set -- "$options"
while true; do
    case $1 in
    -h | --help) usage; exit 0 ;;
    --build-dir) prebuilt=$(realpath "$2"); shift 2 ;;
    --out) out=$(realpath -m "$2"); shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --no-lintian) lint=0; shift ;;
    --) shift; break ;;
    esac
done
if [ $# -gt 0 ] || ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
    usage >&2
    exit 2
fi
if [ -n "$prebuilt" ] && [ ! -f "$prebuilt/CMakeCache.txt" ]; then
    echo "package.sh: $prebuilt is no built tree" >&2
    exit 2
fi

[ -z "$prebuilt" ] && bash "$here/tools/deps.sh"
version=$(dpkg-parsechangelog -l "$here/debian/changelog" -S Version)
arch=$(dpkg-architecture -q DEB_HOST_ARCH)
deb="kelvan_${version}_${arch}.deb"

# dpkg-buildpackage writes beside the source folder, so both live in a
# scratch folder of the output folder.
work="$out/work"
src="$work/kelvan-$version"
rm -rf "$work"
mkdir -p "$src"
if [ -n "$prebuilt" ]; then
    cp -a "$here/debian" "$src/"
elif git -C "$here" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$here" ls-files -z --cached --others --exclude-standard |
        (cd "$here" && tar --null -T - -cf -) | tar -C "$src" -xf -
else
    tar -C "$here" --exclude='./build*' --exclude=./.run -cf - . | tar -C "$src" -xf -
fi

cmake_args=""
if command -v ccache >/dev/null; then
    cmake_args="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
fi
(
    cd "$src"
    export KV_PREBUILT="$prebuilt" KV_CMAKE_ARGS="$cmake_args"
    export DEB_BUILD_OPTIONS="parallel=$jobs ${DEB_BUILD_OPTIONS:-}"
    dpkg-buildpackage -b --no-sign
)
mv -f "$work/$deb" "$out/$deb"
echo "package.sh: $out/$deb"

if [ "$lint" = 1 ] && command -v lintian >/dev/null; then
    # Explained exceptions live in debian/kelvan.lintian-overrides.
    lintian --fail-on error,warning --display-info "$out/$deb"
fi
