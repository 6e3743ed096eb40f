#!/usr/bin/env bash
# Makes the pixel fixtures from real photographs with real encoders, so the
# plug-in's output is judged against tools nobody here wrote:
#   <name>.<codec>.dds   block data from nvcompress or ImageMagick's DDS writer
#   <name>.<codec>.rgba  ImageMagick's own decoding of that DDS (8-bit RGBA)
#   <name>.rgba          the 8-bit RGBA source, for RGBA8 textures
# and manifest.txt, which the tests read, one fixture a line:
#   KIND FILE WIDTH HEIGHT [FOURCC DECODED]
# KIND is rgba, dds, rows-rgba or rows-dds (the row-order fixture).
# Usage: make_fixtures.sh OUT_DIR CONVERT NVCOMPRESS PHOTO
set -euo pipefail
out=$1 convert=$2 nvcompress=$3 photo=$4

if [ ! -r "$photo" ]; then
  echo "make_fixtures: $photo missing (run scripts/setup)" >&2
  exit 1
fi
mkdir -p "$out"
cd "$out"
rm -f ./*.png ./*.dds ./*.rgba manifest.txt

# An alpha that crosses 0 and 255 and varies down the rows too, so explicit
# (DXT3) and interpolated (DXT5) alpha both get every kind of block.
alpha='min(1,max(0,1.3*(i+0.5)/w-0.15+0.25*sin(j/2.5)))'

# name  source-and-crop. The earth crops sit on coasts: sea, desert, forest
# and cloud in one picture, so red and blue differ almost everywhere.
sources=(
  "rose     rose:"
  "coast257 $photo -crop 257x129+940+250"
  "coast64  $photo -crop 64x64+1150+330"
  "coast13  $photo -crop 13x7+1024+268"
  "coast5   $photo -crop 5x3+1150+372"
  "coast3   $photo -crop 3x5+1281+410"
  "coast1   $photo -crop 1x1+1010+262"
)

# The FourCC the encoder was asked for; the tests check the DDS header says so.
fourcc() {
  case $1 in
    *bc1.dds | *bc1a.dds | *dxt1.dds) echo DXT1 ;;
    *bc2.dds) echo DXT3 ;;
    *bc3.dds | *dxt5.dds) echo DXT5 ;;
  esac
}

manifest=()
for entry in "${sources[@]}"; do
  read -r name source <<<"$entry"
  # shellcheck disable=SC2086  # the source carries its own crop options
  "$convert" $source +repage -alpha set -channel A -fx "$alpha" +channel "$name.png"
  "$convert" "$name.png" -depth 8 "rgba:$name.rgba"
  size=$("$convert" "$name.png" -format '%w %h' info:)
  manifest+=("rgba $name.rgba $size")

  # nvcompress: DXT1 opaque, DXT1 with one-bit alpha, DXT3, DXT5.
  for codec in bc1 bc1a bc2 bc3; do
    "$nvcompress" -silent -nomips -alpha "-$codec" "$name.png" "$name.nv-$codec.dds" >/dev/null
  done
  # ImageMagick's writer has DXT1 and DXT5 only.
  for codec in dxt1 dxt5; do
    "$convert" "$name.png" -define dds:compression=$codec -define dds:mipmaps=0 "$name.im-$codec.dds"
  done
  for dds in "$name".*.dds; do
    base=${dds%.dds}
    "$convert" "$dds" -depth 8 "rgba:$base.rgba"
    manifest+=("dds $dds $size $(fourcc "$dds") $base.rgba")
  done
done

# Row order: a red first row, a blue last row, green between.
"$convert" -size 4x1 xc:red -size 4x4 xc:lime -size 4x1 xc:blue -append -alpha set rows.png
"$convert" rows.png -depth 8 rgba:rows.rgba
manifest+=("rows-rgba rows.rgba 4 6")
for codec in bc1 bc2 bc3; do
  "$nvcompress" -silent -nomips -alpha "-$codec" rows.png "rows.nv-$codec.dds" >/dev/null
  manifest+=("rows-dds rows.nv-$codec.dds 4 6 $(fourcc "rows.nv-$codec.dds")")
done

printf '%s\n' "${manifest[@]}" >manifest.txt
