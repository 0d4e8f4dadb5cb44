#!/usr/bin/env bash
# Lays the built assets out for a look by eye: a few whole card faces at their size on a 720-high
# screen (and twice that), every rank corner, suit and court image, the icons, and mock-ups of the
# main menu, the game-type menu and the table at 1280 x 720.
#
#   assets/contact-sheet.sh [ASSET_DIR] [OUTPUT_DIR]
#
# ASSET_DIR defaults to build/debug/assets, OUTPUT_DIR to /tmp. Needs ImageMagick (convert and
# montage); it is a tool for people drawing assets, not part of the build.
set -euo pipefail
A=${1:-build/debug/assets}
OUT=${2:-/tmp}
IM=${IMAGEMAGICK_CONVERT:-/usr/bin/convert}
MONTAGE=${IMAGEMAGICK_MONTAGE:-/usr/bin/montage}
FELT='#1f6b3a'
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT

# A card face composed as the table composes its card view; U is the screen unit in pixels.
card() {  # suit centre rank output [U]
    local s=$1 c=$2 r=$3 o=$4 u=${5:-5}
    local w=$((20 * u)) h=$((32 * u)) c8=$((8 * u)) c12=$((12 * u))
    "$IM" -size ${w}x${h} xc:none \
        \( "$A/cardBackground.png" -resize ${w}x${h}\! \) -geometry +0+0 -composite \
        \( "$A/$s.png" -resize ${c8}x${c8}\! \) -geometry +$((11 * u))+$((1 * u)) -composite \
        \( "$A/$s.png" -resize ${c8}x${c8}\! -rotate 180 \) -geometry +$((1 * u))+$((23 * u)) -composite \
        \( "$A/$c.png" -resize ${c12}x${c12}\! \) -geometry +$((4 * u))+$((10 * u)) -composite \
        \( "$A/$r.png" -resize ${c8}x${c8}\! \) -geometry +$((1 * u))+$((1 * u)) -composite \
        \( "$A/$r.png" -resize ${c8}x${c8}\! -rotate 180 \) -geometry +$((11 * u))+$((23 * u)) -composite \
        "$o"
}

# The arguments that place one image centred at (cx, cy), w x h, at an opacity, turned.
place() {  # image w h cx cy [opacity] [rotation]
    local x y
    x=$(awk "BEGIN { printf \"%d\", $4 - $2 / 2 }")
    y=$(awk "BEGIN { printf \"%d\", $5 - $3 / 2 }")
    printf '%s\n' "(" "$A/$1" -resize "$2x$3!" -rotate "${7:-0}" -channel A -evaluate multiply \
        "${6:-1}" +channel ")" -geometry "+$x+$y" -composite
}

card spades spades aceBlack "$T/c1.png"
card hearts hearts 7Red "$T/c2.png"
card clubs clubs 10Black "$T/c3.png"
card diamonds diamonds 10Red "$T/c4.png"
card hearts queen queenRed "$T/c5.png"
card spades king kingBlack "$T/c6.png"
card diamonds jack jackRed "$T/c7.png"
"$IM" "$A/cardBackside.png" -resize 100x160\! "$T/c8.png"
"$MONTAGE" -background "$FELT" -geometry +8+8 -tile 8x "$T"/c?.png "$T/cards.png"
"$IM" "$T/cards.png" -resize 200% "$T/cards2.png"
parts=()
for colour in Black Red; do
    for rank in ace 2 3 4 5 6 7 8 9 10 jack queen king; do parts+=("$A/$rank$colour.png"); done
done
for p in spades hearts diamonds clubs jack queen king; do parts+=("$A/$p.png"); done
"$MONTAGE" -background "$FELT" -geometry 120x120+6+6 -tile 13x "${parts[@]}" "$T/parts.png"
icons=()
for i in starNewGame arrowResume statistics leaderboard settings info Home whiteCircle check x; do
    icons+=("$A/$i.png")
done
"$MONTAGE" -background "$FELT" -geometry 160x160+10+10 -tile 10x "${icons[@]}" "$T/icons.png"
"$IM" -background "$FELT" "$T/cards.png" "$T/cards2.png" "$T/parts.png" "$T/icons.png" \
    -gravity center -append +repage "$OUT/assets-sheet.png"

# The main menu at 1280 x 720 (u = 5).
args=("$A/greenSquare.png" -resize '1280x720!')
mapfile -t -O ${#args[@]} args < <(place cardBackside.png 100 160 120 144)
mapfile -t -O ${#args[@]} args < <(place vesk.png 800 200 640 144)
mapfile -t -O ${#args[@]} args < <(place cardBackside.png 100 160 1160 144 1 180)
for b in "whiteCircle.png 225 320 360 0.1" "starNewGame.png 210 320 352.8 1" \
    "whiteCircle.png 225 320 576 0.1" "arrowResume.png 160 320 576 1" \
    "whiteCircle.png 250 640 360 0.1" "statistics.png 200 640 360 1" \
    "whiteCircle.png 225 640 576 0.1" "leaderboard.png 200 640 561.6 1" \
    "whiteCircle.png 225 960 360 0.1" "settings.png 200 960 345.6 1" \
    "whiteCircle.png 225 960 576 0.1" "info.png 200 960 576 1"; do
    read -r img size cx cy op <<<"$b"
    mapfile -t -O ${#args[@]} args < <(place "$img" "$size" "$size" "$cx" "$cy" "$op")
done
"$IM" "${args[@]}" "$OUT/assets-menu.png"

# The game-type menu.
args=("$A/greenSquare.png" -resize '1280x720!')
for b in "cpuGame 213.8 180" "freeGame 213.8 540" "5Game 640 180" "15Game 640 540" \
    "45Game 1066 180" "100Game 1066 540"; do
    read -r label cx cy <<<"$b"
    mapfile -t -O ${#args[@]} args < <(place gameButtonBG.png 340 90 "$cx" "$cy")
    mapfile -t -O ${#args[@]} args < <(place "$label.png" 300 80 "$cx" "$cy")
done
mapfile -t -O ${#args[@]} args < <(place Home.png 100 100 1230 670 0.5)
"$IM" "${args[@]}" "$OUT/assets-gamemenu.png"

# The table: a hand of cards, the knock button offered, the home button dimmed.
args=(-size 1280x720 "xc:#1b5e33")
x=92
for c in c1 c2 c3 c4 c5 c6 c7; do
    mapfile -t -O ${#args[@]} args < <(printf '%s\n' "$T/$c.png" -geometry "+$x+480" -composite)
    x=$((x + 119))
done
mapfile -t -O ${#args[@]} args < <(printf '%s\n' "$T/c8.png" -geometry "+452+280" -composite)
mapfile -t -O ${#args[@]} args < <(place whiteCircle.png 300 150 1049 360 0.1)
mapfile -t -O ${#args[@]} args < <(place knock.png 225 60 1049 360)
mapfile -t -O ${#args[@]} args < <(place Home.png 75 75 37.5 682.5 0.25)
"$IM" "${args[@]}" "$OUT/assets-table.png"

echo "wrote $OUT/assets-sheet.png, assets-menu.png, assets-gamemenu.png, assets-table.png"
