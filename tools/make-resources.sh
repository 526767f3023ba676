#!/usr/bin/env bash
# Makes the bundle resources in Resources/: the seven pictures (our own
# artwork, drawn with ImageMagick) and the filler movie "KXBF.DLL" (a black
# movie with one video track at 1 frame per second, made with ffmpeg).
# The output is committed; run this again only to change the artwork.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/Resources"
mkdir -p "$out"
# No time stamps or other varying chunks, so a re-run gives the same files.
png() { convert "${@:1:$#-1}" -strip -define png:exclude-chunks=date,time "${@: -1}"; }

# The main window's background: a dark blue-grey brushed texture that tiles
# seamlessly (the blur wraps around the edges).
png -size 128x128 xc:gray50 -seed 7 +noise Gaussian -virtual-pixel tile \
  -motion-blur 0x12+0 -blur 0x0.6 -colorspace gray -normalize \
  -level 0%,100%,0.9 +level 26%,36% \
  \( -size 128x128 xc:'#304b6b' \) -compose overlay -composite \
  "$out/TexturedBackground.png"

# Over every display tile, stretched to the tile: a thin dark bezel, an inner
# light line and a soft gloss over the upper half; the rest is transparent.
png -size 320x200 xc:none \
  \( -size 320x100 gradient:'rgba(255,255,255,0.22)-rgba(255,255,255,0)' \) \
  -geometry +0+0 -compose over -composite \
  -fill none -stroke 'rgba(0,0,0,0.85)' -strokewidth 4 -draw 'rectangle 2,2 317,197' \
  -stroke 'rgba(255,255,255,0.35)' -strokewidth 1 -draw 'rectangle 5,5 314,194' \
  "$out/PosterOverlay.png"

# The product icon: a rounded tile holding a small wall of four screens.
png -size 64x64 xc:none \
  \( -size 64x64 gradient:'#4d8fd6-#1c3f6e' -alpha set \( -size 64x64 xc:none -fill white \
     -draw 'roundrectangle 2,2 61,61 12,12' \) -compose dst-in -composite \) \
  -compose over -composite \
  -fill '#79ace1' -stroke '#e8f1fb' -strokewidth 1 \
  -draw 'rectangle 13,16 30,29' -draw 'rectangle 33,16 50,29' \
  -draw 'rectangle 13,32 30,45' -draw 'rectangle 33,32 50,45' \
  -stroke none -fill '#e8f1fb' -draw 'rectangle 29,48 34,52' -draw 'rectangle 22,52 41,54' \
  "$out/Plenova_64x64.png"

# The Offset dialog's picture: a screen with four arrows pointing outwards.
png -size 160x120 xc:none \
  -fill '#79ace1' -stroke '#1c3f6e' -strokewidth 2 -draw 'rectangle 50,35 110,85' \
  -fill '#d04a3a' -stroke none \
  -draw 'polygon 80,4 68,20 76,20 76,30 84,30 84,20 92,20' \
  -draw 'polygon 80,116 68,100 76,100 76,90 84,90 84,100 92,100' \
  -draw 'polygon 8,60 24,48 24,56 44,56 44,64 24,64 24,72' \
  -draw 'polygon 152,60 136,48 136,56 116,56 116,64 136,64 136,72' \
  "$out/OffsetArrows.png"

# Toolbar icons, 32 x 32.
png -size 32x32 xc:none -fill '#e2b24a' -stroke '#8a6514' -strokewidth 1 \
  -draw 'polygon 3,9 12,9 15,12 28,12 28,27 3,27' \
  -fill '#f3d58a' -draw 'polygon 7,15 31,15 27,27 3,27' \
  "$out/toolbar-open.png"
png -size 32x32 xc:none -fill '#3aa55d' -stroke '#1d5e33' -strokewidth 1 \
  -draw 'circle 16,16 16,2' -fill white -stroke none -draw 'polygon 12,9 12,23 24,16' \
  "$out/toolbar-play.png"
png -size 32x32 xc:none -fill '#4d7fc0' -stroke '#1c3f6e' -strokewidth 1 \
  -draw 'roundrectangle 3,3 28,28 3,3' -fill '#e8f1fb' -stroke none \
  -draw 'rectangle 8,4 23,12' -fill '#1c3f6e' -draw 'rectangle 18,5 21,11' \
  -fill '#cfd8e3' -draw 'rectangle 7,17 24,27' \
  "$out/toolbar-save.png"

# The filler movie: black, one video track, 1 frame per second, 10 seconds,
# every frame a key frame so any position shows at once.
ffmpeg -v error -y -f lavfi -i color=black:s=320x180:r=1 -t 10 \
  -c:v libx264 -pix_fmt yuv420p -g 1 -map_metadata -1 -fflags +bitexact \
  -flags:v +bitexact -f mov "$out/KXBF.DLL"
