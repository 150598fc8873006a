#!/usr/bin/env bash
# Installs a build into a scratch prefix and makes its .deb, then checks that both carry the
# programs, their manual pages, a valid desktop entry named after the AppStream id and the
# AppStream data, the theme icons (48 x 48 and scalable among them), the copyright, a README
# and the changelogs; that the .deb depends on the libraries the programs link and that lintian
# (when installed) finds nothing in it; that the .zip of a Windows build holds the program, its
# README and the licence; that packing either twice gives the same bytes, dated by the last
# commit; and that `make run` installs a part of what `make test` does.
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

app_id=org.tovalisk.tovalisk
desktop=$scratch/root/share/applications/$app_id.desktop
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
  grep -qF "<id>$app_id</id>" "$metainfo" || fail "the metainfo's id is not $app_id"
  grep -qF "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
    fail "the metainfo does not launch $app_id.desktop"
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
      for section in 'CSV OUTPUT' 'EXIT STATUS' EXAMPLES 'SEE ALSO'; do
        grep -qxF ".SH \"$section\"" <<<"$roff" || grep -qxF ".SH $section" <<<"$roff" ||
          fail "$program.1 has no $section section"
      done
      # Both forms of the command, the file scan and --live.
      sed -n '/^\.SH SYNOPSIS/,/^\.SH DESCRIPTION/p' <<<"$roff" | grep -qF -- '--live' ||
        fail "$program.1's synopsis has no --live form"
    fi
    # Each fact once: no section twice (help's and a hand-written one).
    repeated=$(grep '^\.SH ' <<<"$roff" | tr -d '"' | sort | uniq -d)
    [ -z "$repeated" ] || fail "$program.1 has these sections twice: $repeated"
    grep -qxE '\.SH "?EXIT STATUS"?' <<<"$roff" || fail "$program.1 has no EXIT STATUS section"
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
doc=$scratch/root/share/doc/tovalisk
[ -f "$doc/changelog.Debian.gz" ] || fail "no changelog.Debian.gz installed"
# The upstream changelog is NEWS, where Debian's policy puts it.
gzip -dc "$doc/changelog.gz" 2>/dev/null | cmp -s - "$source_dir/NEWS" ||
  fail "changelog.gz is not NEWS"
grep -qF "Tovalisk $(sed -n 's/^project(Tovalisk VERSION \([0-9.]*\) .*/\1/p' "$source_dir/CMakeLists.txt") " \
  "$source_dir/NEWS" || fail "NEWS has no entry for this version"
for page in tovalisk tovalisk-scan; do
  grep -qF "$page(1)" "$doc/README" 2>/dev/null || fail "the installed README does not point to $page(1)"
done

# Every size a theme looks for, 48 x 48 among them, and the scalable icon, which is the same
# drawing: rendered at 32 and 256 pixels it gives the PNGs' pixels.
icons=$scratch/root/share/icons/hicolor
icon_sizes=(16 32 48 64 128 256)
for size in "${icon_sizes[@]}"; do
  icon=$icons/${size}x${size}/apps/tovalisk.png
  if [ -f "$icon" ]; then
    got=$(/usr/bin/identify -format '%m %wx%h' "$icon")
    [ "$got" = "PNG ${size}x${size}" ] || fail "$icon is $got"
  else
    fail "no ${size}x${size} icon installed"
  fi
done
svg=$icons/scalable/apps/tovalisk.svg
if [ -f "$svg" ]; then
  for size in 32 256; do
    rsvg-convert -w "$size" -h "$size" -o "$scratch/svg-$size.png" "$svg" ||
      fail "rsvg-convert cannot render tovalisk.svg"
    differing=$(/usr/bin/compare -metric AE "$scratch/svg-$size.png" \
      "$icons/${size}x${size}/apps/tovalisk.png" null: 2>&1 || true)
    [ "$differing" = 0 ] || fail "tovalisk.svg at $size pixels differs from the PNG in $differing pixels"
  done
else
  fail "no scalable icon installed"
fi

# The last commit's time, which both packages date their files by unless SOURCE_DATE_EPOCH is
# set already (none outside a checkout).
commit_time=${SOURCE_DATE_EPOCH:-$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || true)}
# pack_twice GENERATOR CONFIG DIR: packs twice into DIR/1 and DIR/2, the second in a later second
# than the first, and sets packed to the first package; fails if the two differ in a byte.
pack_twice() {
  local generator=$1 config=$2 dir=$3 second started
  packed=
  started=$(date +%s)
  cpack --config "$config" -G "$generator" -B "$dir/1" >"$dir.1.log" 2>&1 ||
    { cat "$dir.1.log"; fail "cpack -G $generator failed"; return 0; }
  while [ "$(date +%s)" = "$started" ]; do sleep 0.2; done
  cpack --config "$config" -G "$generator" -B "$dir/2" >"$dir.2.log" 2>&1 ||
    { cat "$dir.2.log"; fail "cpack -G $generator failed the second time"; return 0; }
  packed=$(find "$dir/1" -maxdepth 1 -type f -name '*.*' | head -n1)
  second=$(find "$dir/2" -maxdepth 1 -type f -name '*.*' | head -n1)
  if [ -n "$packed" ] && [ -n "$second" ]; then
    cmp -s "$packed" "$second" || fail "packing twice gave two different ${packed##*.} files"
  fi
}

pack_twice DEB "$build/CPackConfig.cmake" "$scratch/package"
deb=$packed
if [ -n "$deb" ]; then
  contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
  expected=(./usr/share/applications/$app_id.desktop
            ./usr/share/metainfo/$app_id.metainfo.xml
            ./usr/share/icons/hicolor/scalable/apps/tovalisk.svg)
  for file in copyright README changelog.gz changelog.Debian.gz; do
    expected+=("./usr/share/doc/tovalisk/$file")
  done
  for program in "${programs[@]}"; do
    expected+=("./usr/bin/$program" "./usr/share/man/man1/$program.1.gz")
  done
  for size in "${icon_sizes[@]}"; do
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
  # tovalisk(1)'s example uses pactl.
  [ "$(dpkg-deb -f "$deb" Suggests)" = pulseaudio-utils ] || fail "the .deb does not suggest pulseaudio-utils"
  if [ -n "$commit_time" ]; then
    times=$(dpkg-deb --fsys-tarfile "$deb" | python3 -c 'import sys, tarfile
print("\n".join(sorted({str(int(m.mtime)) for m in tarfile.open(fileobj=sys.stdin.buffer, mode="r|")})))')
    [ "$times" = "$commit_time" ] || fail "the .deb's files are dated $(echo $times), not by the last commit ($commit_time)"
  fi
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

# The Windows build's .zip: one folder with the two programs, a README for Windows users and the
# licences, with Windows line ends where people read them.
if [ "$windows_build" != - ]; then
  pack_twice ZIP "$windows_build/CPackConfig.cmake" "$scratch/zip"
  zip=$packed
  if [ -n "$zip" ]; then
    listing=$(python3 -c 'import sys, zipfile; print("\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))' "$zip")
    for name in tovalisk.exe tovalisk-scan.exe README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt \
      screenshot.png; do
      grep -qE "^[^/]+/$name\$" <<<"$listing" || fail "the .zip has no $name in its folder"
    done
    # The text files end every line in CR LF, the last one too.
    for name in README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt; do
      python3 -c 'import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
data = z.read(next(n for n in z.namelist() if n.endswith("/" + sys.argv[2])))
sys.exit(0 if data.endswith(b"\r\n") and data.count(b"\n") == data.count(b"\r\n") else 1)' "$zip" "$name" ||
        fail "$name does not have Windows line ends"
    done
    readme=$(python3 -c 'import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
print(z.read(next(n for n in z.namelist() if n.endswith("/README.txt"))).decode("utf-8"), end="")' "$zip")
    for text in tovalisk.exe screenshot.png LICENSE.txt Tab 'Display Interval' 64-bit Vista \
      'Privacy & security > Microphone' 'desktop apps' tovalisk-scan.exe 'tovalisk-scan --live' \
      console Ctrl+C THIRD-PARTY-NOTICES.txt; do
      grep -qF "$text" <<<"$readme" || fail "README.txt does not mention $text"
    done
    notices=$(python3 -c 'import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
print(z.read(next(n for n in z.namelist() if n.endswith("/THIRD-PARTY-NOTICES.txt"))).decode("utf-8"), end="")' "$zip")
    for text in FFmpeg libsoxr winpthreads 'Lesser General Public License'; do
      grep -qF "$text" <<<"$notices" || fail "THIRD-PARTY-NOTICES.txt does not mention $text"
    done
    if [ -n "$commit_time" ]; then
      # From each entry's extended timestamp (UTC), as the DOS time is local and to 2 s.
      times=$(python3 -c 'import struct, sys, zipfile
times = set()
for entry in zipfile.ZipFile(sys.argv[1]).infolist():
    extra, at, found = entry.extra, 0, "none"
    while at + 4 <= len(extra):
        kind, size = struct.unpack_from("<HH", extra, at)
        if kind == 0x5455 and size >= 5 and extra[at + 4] & 1:
            found = str(struct.unpack_from("<I", extra, at + 5)[0])
        at += 4 + size
    times.add(found)
print("\n".join(sorted(times)))' "$zip")
      [ "$times" = "$commit_time" ] || fail "the .zip's files are dated $(echo $times), not by the last commit ($commit_time)"
    fi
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
