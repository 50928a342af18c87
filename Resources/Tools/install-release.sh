#!/bin/sh
# Installs the newest release of a GitHub project from its release archive.
#
#   sh install-release.sh OWNER/REPO ASSET SUMS BINARY
#
# ASSET is the archive's name, SUMS the name of the checksum file the project publishes beside
# it (lines of "<sha256>  <name>"), BINARY the executable's path inside the archive. Each may
# hold {version} (the release tag without a leading "v") and {arch} (amd64 or arm64).
#
# Nothing is unpacked unless the archive's SHA-256 is the one the checksum file gives for it.
# The release goes to ~/.local/opt/<owner>-<repo>, replacing the one before, and the
# executable is linked into ~/.local/bin.
set -eu

fail() {
    printf 'lirm: %s\n' "$*" >&2
    exit 1
}

[ $# -eq 4 ] || fail "usage: install-release.sh OWNER/REPO ASSET SUMS BINARY"
repo=$1
asset=$2
sums=$3
binary=$4

case $repo in
*[!A-Za-z0-9._/-]* | */*/* | .* | */.*) fail "not a GitHub project: $repo" ;;
?*/?*) ;;
*) fail "not a GitHub project: $repo" ;;
esac

case $(uname -m) in
x86_64 | amd64) arch=amd64 ;;
aarch64 | arm64) arch=arm64 ;;
*) fail "$repo publishes no release for this processor ($(uname -m))" ;;
esac

for tool in curl sha256sum tar; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is needed to install a release; install it first"
done

# Only https, also for the redirects to the download host.
fetch() {
    curl --proto '=https' --tlsv1.2 -fL "$@"
}

latest=$(fetch -sS -o /dev/null -w '%{url_effective}' "https://github.com/$repo/releases/latest") ||
    fail "cannot reach GitHub for the newest release of $repo"
tag=${latest##*/}
# The tag goes into file names and a sed expression: nothing but a plain version word.
case $tag in
'' | latest | releases | *[!A-Za-z0-9._+-]* | .*) fail "cannot tell the newest release of $repo" ;;
esac
version=${tag#v}

fill() {
    printf '%s' "$1" | sed -e "s/{version}/$version/g" -e "s/{arch}/$arch/g"
}
file=$(fill "$asset")
sumsfile=$(fill "$sums")
inside=$(fill "$binary")
for name in "$file" "$sumsfile"; do
    case $name in
    '' | */* | .*) fail "not a release file name: $name" ;;
    esac
done
case /$inside/ in
*/../* | */./* | //* | *//*) fail "not a path inside the archive: $inside" ;;
esac

work=$(mktemp -d)
dest="$HOME/.local/opt/$(printf '%s' "$repo" | tr / -)"
trap 'rm -rf "$work" "$dest.new"' EXIT

from="https://github.com/$repo/releases/download/$tag"
printf 'Downloading %s %s\n' "$repo" "$tag"
fetch -o "$work/$file" "$from/$file" || fail "cannot download $file"
fetch -sS -o "$work/sums" "$from/$sumsfile" || fail "cannot download $sumsfile"

expected=$(awk -v name="$file" '$2 == name || $2 == "*" name { print tolower($1); exit }' "$work/sums")
[ -n "$expected" ] || fail "$sumsfile lists no checksum for $file; nothing was installed"
actual=$(sha256sum "$work/$file" | cut -d ' ' -f 1)
[ "$expected" = "$actual" ] || fail "$file does not match its checksum in $sumsfile; nothing was installed"
printf 'Checksum of %s matches %s\n' "$file" "$sumsfile"

mkdir -p "$HOME/.local/opt" "$HOME/.local/bin"
rm -rf "$dest.new"
mkdir "$dest.new"
case $file in
*.zip)
    command -v unzip >/dev/null 2>&1 || fail "unzip is needed to unpack $file; install it first"
    unzip -q "$work/$file" -d "$dest.new"
    ;;
*) tar -xf "$work/$file" -C "$dest.new" --no-same-owner ;;
esac
[ -f "$dest.new/$inside" ] && [ -x "$dest.new/$inside" ] || fail "$file holds no executable $inside"

rm -rf "$dest"
mv "$dest.new" "$dest"
link="$HOME/.local/bin/${inside##*/}"
ln -sfn "$dest/$inside" "$link"
printf 'Installed %s %s as %s\n' "$repo" "$version" "$link"
