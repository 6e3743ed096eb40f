#!/usr/bin/env bash
# End-to-end cases of vurir-convert and vurir-pack through the real plug-in,
# in either build: the Windows programs run under the emulator given.
#   e2e.sh CASE --convert EXE --pack EXE --plugin LIB --work DIR [--run EMULATOR]
# Pictures are made with ImageMagick and nvcompress, and ImageMagick is the
# independent reader the outputs are compared with.
set -euo pipefail

case_name=$1
shift
run=()
while [ $# -gt 0 ]; do
  case $1 in
    --convert) convert_exe=$2 ;;
    --pack) pack_exe=$2 ;;
    --plugin) plugin=$2 ;;
    --work) work=$2 ;;
    --run) run=("$2") ;;
    *) echo "e2e: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done

# The real ImageMagick, not whatever else may be called convert on PATH.
im=/usr/bin/convert
[ -x "$im" ] || im=convert
compare=/usr/bin/compare
[ -x "$compare" ] || compare=compare
identify=/usr/bin/identify
[ -x "$identify" ] || identify=identify

fail() { echo "FAIL [$case_name]: $*" >&2; exit 1; }
convert_tool() { "${run[@]}" "$convert_exe" "$@"; }
pack_tool() { "${run[@]}" "$pack_exe" "$@" >/dev/null; }

rm -rf "$work"
mkdir -p "$work"
cd "$work"

# Runs a command, keeping its exit code, stdout and stderr for checks.
capture() {
  set +e
  "$@" >out.txt 2>err.txt
  status=$?
  set -e
  sed -i 's/\r$//' out.txt err.txt  # Windows programs end their lines with CR LF
}
expect_status() { [ "$status" -eq "$1" ] || fail "exit code $status, expected $1; stderr: $(cat err.txt)"; }
expect_line() { grep -qxF -- "$2" "$1" || fail "$1 lacks the line '$2'; it holds: $(cat "$1")"; }
expect_text() { grep -qF -- "$2" "$1" || fail "$1 lacks '$2'; it holds: $(cat "$1")"; }

# A picture in which no two rows and no two columns are alike, in colour and
# in alpha: red to blue from top to bottom with green rising from left to
# right; alpha falling both ways. Odd sizes leave partial DXT blocks.
make_picture() {  # NAME WIDTH HEIGHT
  "$im" \( -size "${2}x${3}" gradient:'#ff0000'-'#0000ff' \
       \( -size "${3}x${2}" gradient:black-'#00c000' -rotate -90 \) -compose plus -composite \) \
    \( -size "${2}x${3}" gradient:white-'#707070' \
       \( -size "${3}x${2}" gradient:white-'#707070' -rotate 90 \) -compose multiply -composite \) \
    -alpha off -compose copy_opacity -composite -depth 8 "PNG32:$1"
}
make_dds() {  # PNG DDS bc1|bc2|bc3
  nvcompress "-$3" -alpha -nomips "$1" "$2" >/dev/null
}
rgba() { "$im" "$1" -depth 8 rgba:-; }  # the picture's bytes as ImageMagick reads them

# Mean and peak absolute error (0..1) between two pictures, all four channels.
within() {  # A B MEAN PEAK
  local mean peak
  mean=$("$compare" -metric MAE "$1" "$2" null: 2>&1 | sed 's/.*(\(.*\))/\1/') || true
  peak=$("$compare" -metric PAE "$1" "$2" null: 2>&1 | sed 's/.*(\(.*\))/\1/') || true
  awk -v m="$mean" -v p="$peak" -v M="$3" -v P="$4" 'BEGIN { exit !(m != "" && m + 0 <= M && p + 0 <= P) }' ||
    fail "$1 differs from $2 beyond tolerance: mean $mean (max $3), peak $peak (max $4)"
}

case $case_name in

mixed_directory)
  # Every texture kind, a non-texture, a truncated texture, a file the
  # patterns do not match, and a name in capitals, in nested folders.
  make_picture pic.png 37 23
  make_dds pic.png pic1.dds bc1
  make_dds pic.png pic5.dds bc3
  mkdir -p in/sub/deeper
  pack_tool pic1.dds -o in/dxt1.dds.vurir
  pack_tool pic.png -o in/rgba.png.vurir
  pack_tool pic5.dds --big-endian -o in/sub/dxt5-be.dds.vurir
  pack_tool pic.png --big-endian -o in/sub/deeper/rgba-be.png.vurir
  pack_tool pic1.dds -o in/sub/UPPER.DDS.VURIR
  echo "not a texture at all" >in/notes.dds.vurir
  head -c 2000 in/rgba.png.vurir >in/sub/truncated.png.vurir
  echo "ignored" >in/readme.txt

  capture convert_tool --info in
  expect_status 1
  expect_line out.txt "in/dxt1.dds.vurir: kind 1, DXT1, little-endian, 37x23, ok"
  expect_line out.txt "in/rgba.png.vurir: kind 2, RGBA8, little-endian, 37x23, ok"
  expect_line out.txt "in/sub/dxt5-be.dds.vurir: kind 3, DXT5, big-endian, 37x23, ok"
  expect_line out.txt "in/sub/deeper/rgba-be.png.vurir: kind 4, RGBA8, big-endian, 37x23, ok"
  expect_line out.txt "in/notes.dds.vurir: kind 0, not a texture"
  expect_text out.txt "in/sub/truncated.png.vurir: kind 2, RGBA8, little-endian, 37x23, fails: truncated texture"
  expect_line out.txt "7 files: 5 ok, 1 not a texture, 1 failed"
  [ ! -e in/dxt1.dds.vurir.png ] && [ ! -e in/dxt1.dds.vurir.bmp ] || fail "--info wrote a picture"

  capture convert_tool in -o out -j 3
  expect_status 1
  expect_line out.txt "7 files: 5 converted, 1 not a texture, 1 failed"
  expect_text err.txt "in/sub/truncated.png.vurir: truncated texture: 37x23 RGBA8 needs 3404 bytes"
  for f in dxt1.dds.vurir rgba.png.vurir sub/dxt5-be.dds.vurir sub/deeper/rgba-be.png.vurir sub/UPPER.DDS.VURIR; do
    [ "$("$identify" -format '%w %h' "out/$f.png")" = "37 23" ] ||
      fail "out/$f.png is missing or not 37x23"
  done
  [ "$(find out -type f | wc -l)" -eq 5 ] || fail "unexpected outputs: $(find out -type f)"

  # Only good textures: success; and the same pictures one file at a time as in parallel.
  rm in/notes.dds.vurir in/sub/truncated.png.vurir
  for i in $(seq 1 24); do cp in/rgba.png.vurir "in/sub/copy$i.png.vurir"; done
  capture convert_tool in -o serial -j 1 -f bmp
  expect_status 0
  expect_line out.txt "29 files: 29 converted, 0 not a texture, 0 failed"
  capture convert_tool in -o parallel -j 8 -f bmp
  expect_status 0
  diff -r serial parallel >/dev/null || fail "-j 8 wrote other bytes than -j 1"
  ;;

png_matches_bmp)
  # The PNG is the picture a BMP viewer shows from the plug-in's BMP, alpha
  # included, for both kinds of pixel data and both byte orders.
  make_picture pic.png 37 23
  make_dds pic.png pic3.dds bc2
  mkdir in
  pack_tool pic.png -o in/a.png.vurir
  pack_tool pic.png --big-endian -o in/b.png.vurir
  pack_tool pic3.dds -o in/c.dds.vurir
  pack_tool pic3.dds --big-endian -o in/d.dds.vurir
  capture convert_tool in -o bmp -f bmp --plugin "$plugin"
  expect_status 0
  capture convert_tool in -o png -f png --plugin "$plugin"
  expect_status 0
  for f in a.png b.png c.dds d.dds; do
    bmp=bmp/$f.vurir.bmp png=png/$f.vurir.png
    [ "$(head -c 2 "$bmp")" = BM ] || fail "$bmp is not a BMP"
    [ "$(stat -c %s "$bmp")" -eq $((54 + 4 * 37 * 23)) ] || fail "$bmp has $(stat -c %s "$bmp") bytes"
    cmp -s <(rgba "$bmp") <(rgba "$png") || fail "$png is not the picture of $bmp"
  done
  # Both byte orders give the same bitmap.
  cmp -s bmp/a.png.vurir.bmp bmp/b.png.vurir.bmp || fail "RGBA8 differs between byte orders"
  cmp -s bmp/c.dds.vurir.bmp bmp/d.dds.vurir.bmp || fail "DXT3 differs between byte orders"
  ;;

round_trip)
  # vurir-pack then vurir-convert gives back the source picture. The viewer
  # shows the first stored row at the bottom, so a picture packed as it is
  # comes back upside down, and one packed with --flip upright.
  make_picture pic.png 37 23
  make_picture pic4.png 36 24
  "$im" pic.png -flip flipped.png
  "$im" pic.png -alpha off -depth 8 opaque.png
  "$im" opaque.png -flip opaque-flipped.png
  mkdir in
  pack_tool pic.png -o in/as-stored.png.vurir
  pack_tool pic.png --flip --big-endian -o in/upright.png.vurir
  nvcompress -bc1 -nomips opaque.png opaque1.dds >/dev/null
  make_dds pic.png pic3.dds bc2
  make_dds pic.png pic5.dds bc3
  "$im" pic4.png -alpha off -depth 8 opaque4.png
  nvcompress -bc1 -nomips opaque4.png pic4-1.dds >/dev/null
  make_dds pic4.png pic4-3.dds bc2
  make_dds pic4.png pic4-5.dds bc3
  pack_tool opaque1.dds -o in/dxt1.dds.vurir
  pack_tool pic3.dds --big-endian -o in/dxt3.dds.vurir
  pack_tool pic5.dds -o in/dxt5.dds.vurir
  for n in 1 3 5; do pack_tool pic4-$n.dds --flip -o in/dxt$n-upright.dds.vurir; done
  capture convert_tool in -o out
  expect_status 0

  # RGBA8 is exact.
  cmp -s <(rgba out/as-stored.png.vurir.png) <(rgba flipped.png) || fail "RGBA8 round trip is not exact"
  cmp -s <(rgba out/upright.png.vurir.png) <(rgba pic.png) || fail "RGBA8 --flip round trip is not exact"
  # DXT within what block compression loses (a wrong orientation or channel
  # order is many times further off).
  within out/dxt1.dds.vurir.png opaque-flipped.png 0.03 0.25
  within out/dxt3.dds.vurir.png flipped.png 0.03 0.25
  within out/dxt5.dds.vurir.png flipped.png 0.03 0.25
  within out/dxt1-upright.dds.vurir.png opaque4.png 0.03 0.25
  within out/dxt3-upright.dds.vurir.png pic4.png 0.03 0.25
  within out/dxt5-upright.dds.vurir.png pic4.png 0.03 0.25
  # And exactly what ImageMagick's own DDS decoder makes of the same blocks,
  # upside down as stored, upright when flipped.
  for pair in opaque1:dxt1 pic3:dxt3 pic5:dxt5; do
    cmp -s <("$im" "${pair%%:*}.dds" -flip -depth 8 rgba:-) <(rgba "out/${pair##*:}.dds.vurir.png") ||
      fail "out/${pair##*:}.dds.vurir.png is not ImageMagick's decoding of ${pair%%:*}.dds"
  done
  for n in 1 3 5; do
    cmp -s <("$im" pic4-$n.dds -depth 8 rgba:-) <(rgba out/dxt$n-upright.dds.vurir.png) ||
      fail "out/dxt$n-upright.dds.vurir.png is not ImageMagick's decoding of pic4-$n.dds"
  done
  # Of a DDS with mip levels only the first goes into the container.
  nvcompress -bc3 -alpha pic.png mipmapped.dds >/dev/null
  pack_tool mipmapped.dds -o mipmapped.vurir
  pack_tool pic5.dds -o first-level.vurir
  [ "$(stat -c %s mipmapped.dds)" -gt "$(stat -c %s pic5.dds)" ] || fail "nvcompress made no mip levels"
  cmp -s mipmapped.vurir first-level.vurir || fail "mip levels beyond the first were packed"
  ;;

pack_refusals)
  # Files vurir-pack must not pack, each refused with its reason.
  make_picture pic.png 37 23
  nvcompress -rgb -nomips pic.png rgb.dds >/dev/null
  make_dds pic.png dxt5.dds bc3
  { head -c 84 dxt5.dds; printf 'DX10'; tail -c +89 dxt5.dds; } >dx10.dds
  head -c 1000 dxt5.dds >short.dds
  head -c 100 pic.png >short.png  # inside the image data
  echo "plain text" >text.txt
  check_refused() {  # FILE REASON [OPTIONS]
    local file=$1 reason=$2
    shift 2
    capture "${run[@]}" "$pack_exe" "$file" -o packed.vurir "$@"
    [ "$status" -ne 0 ] || fail "vurir-pack accepted $file"
    expect_text err.txt "$file: $reason"
    [ ! -e packed.vurir ] || fail "vurir-pack wrote a file for $file"
  }
  check_refused rgb.dds "uncompressed DDS pixel format; only DXT1, DXT3 and DXT5"
  check_refused dx10.dds "DDS with a DX10 header"
  check_refused short.dds "DDS is truncated: 37x23 DXT5 needs 960 bytes"
  check_refused short.png "PNG is truncated"
  check_refused text.txt "neither a DDS nor a PNG file"
  check_refused dxt5.dds "cannot flip 23 rows of DXT blocks" --flip
  check_refused missing.dds "No such file or directory"
  ;;

command_line)
  capture convert_tool --help
  expect_status 0
  expect_text out.txt "--plugin"
  expect_text out.txt "--jobs"
  capture convert_tool --version
  expect_status 0
  expect_text out.txt "vurir-convert "
  capture "${run[@]}" "$pack_exe" --help
  expect_status 0
  expect_text out.txt "--big-endian"
  if [ ${#run[@]} -gt 0 ]; then  # the Windows programs: help as cmd.exe users ask for it
    capture convert_tool /?
    expect_status 0
    expect_text out.txt "--plugin"
    capture "${run[@]}" "$pack_exe" /?
    expect_status 0
    expect_text out.txt "--big-endian"
  fi

  # What a host learns from the loaded plug-in.
  capture convert_tool --plugin-info --plugin "$plugin"
  expect_status 0
  expect_line out.txt "name      Vodad Ovuzid Oruve"
  expect_line out.txt "author    Vadek"
  expect_line out.txt "version   0.1"
  expect_line out.txt "images    Vodad Ovuzid Oruve: *.dds.vurir;*.png.vurir"

  capture convert_tool --plugin no-such-plugin.lib x.dds.vurir
  expect_status 2
  expect_text err.txt "cannot load no-such-plugin.lib"
  capture convert_tool --plugin "$pack_exe" x.dds.vurir  # loadable or not, no plug-in
  expect_status 2
  expect_text err.txt "$pack_exe"
  capture convert_tool --format gif x.dds.vurir
  expect_status 2
  capture convert_tool missing.dds.vurir -o out
  expect_status 1
  expect_text err.txt "missing.dds.vurir: no such file or directory"
  expect_line out.txt "1 file: 0 converted, 0 not a texture, 1 failed"
  # Two inputs of one name never write over each other's picture.
  make_picture pic.png 5 3
  mkdir -p a b
  pack_tool pic.png -o a/same.png.vurir
  pack_tool pic.png -o b/same.png.vurir
  capture convert_tool a/same.png.vurir b/same.png.vurir -o out
  expect_status 1
  expect_text err.txt "b/same.png.vurir: its output out/same.png.vurir.png is already written for a/same.png.vurir"
  expect_line out.txt "2 files: 1 converted, 0 not a texture, 1 failed"
  # Absolute Unix paths, as Wine users type them, are paths and not options.
  pack_tool "$PWD/pic.png" -o "$PWD/abs.png.vurir"
  capture convert_tool "$PWD/abs.png.vurir" -f bmp -o "$PWD/abs-out" --plugin "$plugin"
  expect_status 0
  [ -s abs-out/abs.png.vurir.bmp ] || fail "no picture from absolute paths; stderr: $(cat err.txt)"
  # A file that is no texture only counts; nothing failed.
  echo hello >note.png.vurir
  capture convert_tool note.png.vurir -o out
  expect_status 0
  expect_line out.txt "skipped    not a texture  note.png.vurir"
  ;;

*)
  fail "no such case"
  ;;
esac
echo "PASS [$case_name]"
