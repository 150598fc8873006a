#!/usr/bin/env bash
# Installs a build into a scratch prefix and makes its .deb, then checks that both carry the
# programs, their manual pages, a valid desktop entry and AppStream data, the theme icons, the
# copyright and the changelog; that the .deb depends on the libraries the programs link and
# that lintian (when installed) finds nothing in it; that the .zip of a Windows build holds the
# program, its README and the licence; and that `make run` installs a part of what `make test`
# does.
#   check_package.sh SOURCE_DIR BUILD_DIR [WINDOWS_BUILD_DIR|-] PROGRAM...
set -euo pipefail

source_dir=$1
build=$2
windows_build=$3
shift 3
programs=("$@")
scratch=$(mktemp -d /tmp/tovalisk-package.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

cmake --install "$build" --prefix "$scratch/root" >"$scratch/install.log"
for program in "${programs[@]}"; do
  [ -x "$scratch/root/bin/$program" ] || fail "no bin/$program installed"
done

desktop=$scratch/root/share/applications/tovalisk.desktop
if [ -f "$desktop" ]; then
  desktop-file-validate "$desktop" || fail "the desktop entry is not valid"
  for line in Name=Tovalisk Exec=tovalisk Icon=tovalisk 'Categories=AudioVideo;Audio;'; do
    grep -qxF "$line" "$desktop" || fail "the desktop entry has no $line"
  done
else
  fail "no desktop entry installed"
fi

grep -q '^Keywords=.\+;$' "$desktop" 2>/dev/null || fail "the desktop entry has no Keywords"

metainfo=$scratch/root/share/metainfo/org.tovalisk.tovalisk.metainfo.xml
if [ -f "$metainfo" ]; then
  if command -v appstreamcli >/dev/null; then
    # It passes data with pedantic and information notes; those count here as well.
    if ! validation=$(appstreamcli validate --no-net --pedantic --explain "$metainfo" 2>&1) ||
      grep -q '^[EWIP]: ' <<<"$validation"; then
      echo "$validation"
      fail "appstreamcli finds fault with the metainfo"
    fi
  fi
  grep -qF "<release version=\"$(sed -n 's/^project(Tovalisk VERSION \([0-9.]*\) .*/\1/p' "$source_dir/CMakeLists.txt")\"" \
    "$metainfo" || fail "the metainfo names no release of this version"
  grep -qF '<launchable type="desktop-id">tovalisk.desktop</launchable>' "$metainfo" ||
    fail "the metainfo does not launch tovalisk.desktop"
else
  fail "no metainfo installed"
fi

# Every program has its page, and tovalisk-scan's names every option its --help lists.
for program in "${programs[@]}"; do
  page=$scratch/root/share/man/man1/$program.1.gz
  if [ -f "$page" ]; then
    roff=$(gzip -dc "$page" | sed 's/\\-/-/g')
    grep -qE "^\.TH ${program^^} \"?1\"? " <<<"$roff" || fail "$page has no title line"
    if [ "$program" = tovalisk-scan ]; then
      options=$("$scratch/root/bin/$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
      [ -n "$options" ] || fail "tovalisk-scan --help lists no options"
      for option in $options; do
        grep -qF -- "$option" <<<"$roff" || fail "$program.1 does not mention $option"
      done
      for section in 'CSV OUTPUT' 'EXIT STATUS' EXAMPLES; do
        grep -qxF ".SH \"$section\"" <<<"$roff" || grep -qxF ".SH $section" <<<"$roff" ||
          fail "$program.1 has no $section section"
      done
    fi
  else
    fail "no manual page $program.1.gz installed"
  fi
done

# The licence in DEP-5 form carries the text of LICENSE word for word.
copyright=$scratch/root/share/doc/tovalisk/copyright
if [ -f "$copyright" ]; then
  head -n1 "$copyright" | grep -qxF 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "the copyright file is not in the machine-readable format"
  words() { tr -s ' \n' '\n\n' | grep -vx '\.' | grep -v '^$'; }
  licence=$(sed -n '/^Permission is hereby/,$p' "$source_dir/LICENSE" | words)
  carried=$(sed -n '/^License: Expat$/,$p' "$copyright" | tail -n +2 | sed -n '/Permission is hereby/,$p' | words)
  [ -n "$licence" ] && [ "$licence" = "$carried" ] || fail "the copyright file does not carry LICENSE"
  grep -q '^Copyright: .*The Tovalisk developers$' "$copyright" || fail "the copyright file names no holder"
else
  fail "no copyright file installed"
fi
[ -f "$scratch/root/share/doc/tovalisk/changelog.Debian.gz" ] || fail "no changelog.Debian.gz installed"

for size in 16 32 64 128; do
  icon=$scratch/root/share/icons/hicolor/${size}x${size}/apps/tovalisk.png
  if [ -f "$icon" ]; then
    got=$(/usr/bin/identify -format '%m %wx%h' "$icon")
    [ "$got" = "PNG ${size}x${size}" ] || fail "$icon is $got"
  else
    fail "no ${size}x${size} icon installed"
  fi
done

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/package" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack -G DEB failed"; }
deb=$(find "$scratch/package" -maxdepth 1 -name '*.deb' | head -n1)
if [ -n "$deb" ]; then
  contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
  expected=(./usr/share/applications/tovalisk.desktop
            ./usr/share/metainfo/org.tovalisk.tovalisk.metainfo.xml
            ./usr/share/doc/tovalisk/copyright ./usr/share/doc/tovalisk/changelog.Debian.gz)
  for program in "${programs[@]}"; do
    expected+=("./usr/bin/$program" "./usr/share/man/man1/$program.1.gz")
  done
  for size in 16 32 64 128; do
    expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/tovalisk.png")
  done
  for path in "${expected[@]}"; do
    grep -qxF "$path" <<<"$contents" || fail "the .deb has no $path"
  done
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "Depends: $depends"
  needed=(libc6 libstdc++6)
  # FFmpeg's libraries carry their major version in the name (libavcodec59 on Debian 12).
  needed_any_version=()
  for program in "${programs[@]}"; do
    case $program in
      tovalisk) needed+=(libsdl2-2.0-0 libfreetype6 libfontconfig1) ;;
      tovalisk-scan)
        needed+=(libsoxr0)
        needed_any_version+=(libavformat libavcodec libavutil)
        ;;
    esac
  done
  names=$(tr ',|' '\n\n' <<<"$depends" | awk '{print $1}')
  for package in "${needed[@]}"; do
    grep -qxF "$package" <<<"$names" || fail "the .deb does not depend on $package"
  done
  for package in "${needed_any_version[@]}"; do
    grep -qxE "${package}[0-9]+(t64)?" <<<"$names" || fail "the .deb does not depend on $package"
  done

  version=$(dpkg-deb -f "$deb" Version)
  changelog=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/tovalisk/changelog.Debian.gz | gzip -dc)
  head -n1 <<<"$changelog" | grep -qF "tovalisk ($version) " ||
    fail "the changelog's newest entry is not version $version"
  dpkg-deb -f "$deb" Maintainer | grep -q '^[^<]\+ <[^@> ]\+@[^@> ]\+>$' ||
    fail "the Maintainer field has no e-mail address"

  # No compiler comments left in the programs, as Debian's packages strip them.
  mkdir -p "$scratch/unpacked"
  dpkg-deb -x "$deb" "$scratch/unpacked"
  for program in "${programs[@]}"; do
    if readelf -S "$scratch/unpacked/usr/bin/$program" | grep -qF ' .comment'; then
      fail "usr/bin/$program keeps its .comment section"
    fi
  done

  # Errors and warnings fail; information and pedantic tags are printed for the record.
  if command -v lintian >/dev/null; then
    lintian -EvIL +pedantic --fail-on error,warning,info,pedantic "$deb" 2>/dev/null || fail "lintian finds fault with the .deb"
  else
    echo "lintian is not installed: the .deb was not checked with it"
  fi
else
  fail "cpack made no .deb"
fi

# The Windows build's .zip: one folder with the program, a README for Windows users and the
# licence, with Windows line ends where people read them.
if [ "$windows_build" != - ]; then
  cpack --config "$windows_build/CPackConfig.cmake" -G ZIP -B "$scratch/zip" >"$scratch/zip.log" 2>&1 ||
    { cat "$scratch/zip.log"; fail "cpack -G ZIP failed"; }
  zip=$(find "$scratch/zip" -maxdepth 1 -name '*.zip' | head -n1)
  if [ -n "$zip" ]; then
    listing=$(python3 -c 'import sys, zipfile; print("\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))' "$zip")
    for name in tovalisk.exe README.txt LICENSE.txt screenshot.png; do
      grep -qE "^[^/]+/$name\$" <<<"$listing" || fail "the .zip has no $name in its folder"
    done
    readme=$(python3 -c 'import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
print(z.read(next(n for n in z.namelist() if n.endswith("/README.txt"))).decode("utf-8"), end="")' "$zip")
    grep -q $'\r$' <<<"$readme" || fail "README.txt does not have Windows line ends"
    for text in tovalisk.exe screenshot.png LICENSE.txt Tab 'Display Interval'; do
      grep -qF "$text" <<<"$readme" || fail "README.txt does not mention $text"
    done
  else
    fail "cpack made no .zip"
  fi
fi

# `make run` installs a part of what `make test` does, and nothing a test needs.
run_list=$("$source_dir/scripts/install-deps" --list run | sort -u)
test_list=$("$source_dir/scripts/install-deps" --list test | sort -u)
extra=$(comm -23 <(echo "$run_list") <(echo "$test_list"))
[ -z "$extra" ] || fail "make run installs what make test does not: $extra"
for package in googletest libgtest-dev libbenchmark-dev clang wine wine64 g++-mingw-w64-x86-64 xvfb lintian; do
  ! grep -qxF "$package" <<<"$run_list" || fail "make run installs $package"
done

# ... and still enough to build the programs: every system header they are compiled from comes
# from a package that the run list brings in (read from the package index, so it needs apt's
# lists and a Ninja build).
closure=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
  --no-replaces --no-enhances $run_list 2>/dev/null | grep -v '^ ' | sort -u || true)
if [ -f "$build/build.ninja" ] && command -v ninja >/dev/null && [ -n "$closure" ]; then
  objects=$(ninja -C "$build" -t inputs "${programs[@]}" | grep '\.o$')
  headers=$(ninja -C "$build" -t deps $objects | awk '$1 ~ "^/usr/" {print $1}' | sort -u)
  if [ -n "$headers" ]; then
    owners=$(dpkg -S $headers 2>/dev/null | cut -d: -f1 | tr ',' '\n' | awk '{print $1}' | sort -u)
    outside=$(comm -23 <(echo "$owners") <(echo "$closure"))
    [ -z "$outside" ] || fail "the programs need headers from packages make run does not install: $outside"
    echo "the programs' headers come from: $(echo $owners)"
  else
    fail "no header dependencies recorded for ${programs[*]}"
  fi
else
  echo "no apt package lists or no Ninja build: the run list was not checked against the headers"
fi

echo "check_package: ${#programs[@]} program(s) (${programs[*]}), $failures failure(s)"
[ "$failures" -eq 0 ]
