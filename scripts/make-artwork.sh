#!/usr/bin/env bash
# make-artwork.sh - regenerates the launcher's built-in pictures in res/:
#   res/background.jpg     1536 x 1024 skin background (RCDATA 101)
#   res/fill-download.png   745 x 21 red bar fill       (RCDATA 102)
#   res/fill-install.png    745 x 21 grey bar fill      (RCDATA 103)
#   res/icon.ico            application icon 16/32/48/256 px (ICON 1)
#
# Everything is drawn from scratch with ImageMagick (no external artwork),
# with fixed seeds, so that a run on the same tools gives the same files.
# Positions are the skin's design units (1536 x 1024): the hit regions and
# the static parts the launcher paints over; a rectangle
# {l, t, r, b} has r and b exclusive, so it is drawn as l,t (r-1),(b-1).
#
# Needs: ImageMagick 6 or 7 (imagemagick), fontconfig, fonts-dejavu-core,
# fonts-liberation. The build uses the committed pictures; run this script
# only to change them, then commit the results.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"
res="$repo/res"
mkdir -p "$res"

# --- tools -------------------------------------------------------------------
IM=""
for c in "${MAGICK_CONVERT:-}" /usr/bin/convert "$(command -v magick || true)" "$(command -v convert || true)"; do
    if [ -n "$c" ] && [ -x "$c" ] && "$c" -version 2>/dev/null | grep -q ImageMagick; then
        IM="$c"; break
    fi
done
if [ -z "$IM" ]; then
    echo "make-artwork: ImageMagick not found (apt-get install imagemagick)" >&2
    exit 1
fi

# findfont PATTERN FILENAME: a font file by fontconfig, else by name under /usr/share/fonts.
findfont() {
    local f=""
    if command -v fc-match >/dev/null 2>&1; then
        f="$(fc-match -f '%{file}' "$1" 2>/dev/null || true)"
        case "$f" in */"$2") ;; *) f="" ;; esac
    fi
    if [ -z "$f" ]; then
        f="$(find /usr/share/fonts -name "$2" 2>/dev/null | sort | head -n1 || true)"
    fi
    if [ -z "$f" ] || [ ! -f "$f" ]; then
        echo "make-artwork: font $2 not found (apt-get install fonts-dejavu-core fonts-liberation)" >&2
        exit 1
    fi
    printf '%s' "$f"
}
FONT_TITLE="$(findfont 'Liberation Serif:bold' LiberationSerif-Bold.ttf)"
FONT_UI="$(findfont 'DejaVu Sans Condensed:bold' DejaVuSansCondensed-Bold.ttf)"
FONT_BOLD="$(findfont 'DejaVu Sans:bold' DejaVuSans-Bold.ttf)"

tmp="$(mktemp -d)"
# KEEP_TMP=1 keeps the intermediate layers for inspection.
if [ "${KEEP_TMP:-0}" = 1 ]; then echo "make-artwork: layers in $tmp" >&2; else trap 'rm -rf "$tmp"' EXIT; fi

# Single thread and fixed seeds: the noise generators give the same pixels every run.
export MAGICK_THREAD_LIMIT=1 OMP_NUM_THREADS=1
# C locale: awk and ImageMagick print and read numbers with a decimal point.
export LC_ALL=C
# No time stamps or other run-dependent chunks in the written files.
PNGOUT=(-strip -define png:exclude-chunks=date,time,tIME +set date:create +set date:modify)

W=1536
H=1024

# --- point lists (deterministic Park-Miller generator in awk) -----------------

# ridge SEED X0 X1 BASE AMP [BUMPX BUMPH BUMPW FLATX0 FLATX1 FLATY]: a jagged
# skyline as "x,y" points, closed down to the bottom of the picture.
ridge() {
    awk -v seed="$1" -v x0="$2" -v x1="$3" -v base="$4" -v amp="$5" \
        -v bx="${6:-0}" -v bh="${7:-0}" -v bw="${8:-1}" \
        -v fx0="${9:-0}" -v fx1="${10:-0}" -v fy="${11:-0}" -v H="$H" '
    function rnd() { seed = (seed * 16807) % 2147483647; return seed / 2147483647 }
    BEGIN {
        n = 128
        for (i = 0; i <= n; i++) y[i] = 0
        y[0] = (rnd() - 0.5) * amp; y[n] = (rnd() - 0.5) * amp
        step = n; a = amp
        while (step > 1) {
            half = step / 2
            for (i = half; i < n; i += step)
                y[i] = (y[i - half] + y[i + half]) / 2 + (rnd() - 0.5) * a
            step = half; a = a * 0.58
        }
        printf "%d,%d ", x0, H
        for (i = 0; i <= n; i++) {
            x = x0 + (x1 - x0) * i / n
            yy = base + y[i] - bh * exp(-((x - bx) / bw) ^ 2)
            if (x >= fx0 && x <= fx1) yy = fy
            printf "%.1f,%.1f ", x, yy
        }
        printf "%d,%d", x1, H
    }'
}

# gear CX CY ROUT RIN TEETH: polygon points of a cog wheel.
gear() {
    awk -v cx="$1" -v cy="$2" -v ro="$3" -v ri="$4" -v n="$5" '
    BEGIN {
        pi = atan2(0, -1)
        for (k = 0; k < n; k++) {
            a = 2 * pi * k / n; t = 2 * pi / n
            split("-0.30 -0.17 0.17 0.30", f, " ")
            printf "%.2f,%.2f ", cx + ri * cos(a + f[1] * t), cy + ri * sin(a + f[1] * t)
            printf "%.2f,%.2f ", cx + ro * cos(a + f[2] * t), cy + ro * sin(a + f[2] * t)
            printf "%.2f,%.2f ", cx + ro * cos(a + f[3] * t), cy + ro * sin(a + f[3] * t)
            printf "%.2f,%.2f ", cx + ri * cos(a + f[4] * t), cy + ri * sin(a + f[4] * t)
        }
    }'
}

# embers SEED COUNT X0 X1 Y0 Y1 RMIN RMAX: MVG circles with warm colours.
embers() {
    awk -v seed="$1" -v n="$2" -v x0="$3" -v x1="$4" -v y0="$5" -v y1="$6" -v rmin="$7" -v rmax="$8" '
    function rnd() { seed = (seed * 16807) % 2147483647; return seed / 2147483647 }
    BEGIN {
        split("#ff5a2a #ff7a3a #ffae5a #e12828 #ff8c40", c, " ")
        for (k = 0; k < n; k++) {
            x = x0 + rnd() * (x1 - x0); y = y0 + rnd() * (y1 - y0)
            r = rmin + rnd() * rnd() * (rmax - rmin)
            printf "fill \"%s\" circle %.1f,%.1f %.1f,%.1f\n", c[1 + int(rnd() * 5)], x, y, x + r, y
        }
    }'
}

# glow SRC COLOUR SIGMA GAIN OUT: a soft light of one colour around the opaque
# parts of SRC (a W x H picture); big blurs are done at a quarter size.
glow() {
    if [ "$(awk -v s="$3" 'BEGIN { print (s >= 16) }')" = 1 ]; then
        "$IM" "$1" -alpha extract -resize 25% \
            -blur 0x"$(awk -v s="$3" 'BEGIN { print s / 4 }')" -resize ${W}x${H}! \
            -evaluate multiply "$4" "$tmp/gmask.png"
    else
        "$IM" "$1" -alpha extract -blur 0x"$3" -evaluate multiply "$4" "$tmp/gmask.png"
    fi
    "$IM" -size ${W}x${H} xc:"$2" "$tmp/gmask.png" -alpha off -compose copy_opacity -composite "$5"
}

# --- 1. application icon (16, 32, 48, 256 px; the emblem also goes in the title bar)
cat > "$tmp/emblem.mvg" <<'EOF'
stroke none
fill '#2a0508' polygon 128,6 236,44 226,150 128,250 30,150 20,44
EOF
"$IM" -size 256x256 xc:none -draw "$(cat "$tmp/emblem.mvg")" "$tmp/shield_dark.png"
"$IM" -size 256x256 gradient:'#f03a34'-'#6a0810' \
    \( -size 256x256 xc:black -fill white -draw 'polygon 128,18 224,52 215,146 128,234 41,146 32,52' \) \
    -alpha off -compose copy_opacity -composite "$tmp/shield_red.png"
"$IM" -size 256x256 xc:none -font "$FONT_TITLE" -pointsize 190 -fill '#3a0508' \
    -gravity center -annotate +4+8 'K' -fill '#fff2ec' -annotate +0+2 'K' "$tmp/shield_k.png"
"$IM" "$tmp/shield_dark.png" "$tmp/shield_red.png" -compose over -composite \
    -fill none -stroke 'rgba(255,190,170,0.8)' -strokewidth 4 \
    -draw 'polygon 128,30 212,60 204,142 128,220 52,142 44,60' \
    "$tmp/shield_k.png" -compose over -composite "$tmp/icon256.png"
"$IM" "$tmp/icon256.png" -filter Lanczos -resize 48x48 "$tmp/icon48.png"
"$IM" "$tmp/icon256.png" -filter Lanczos -resize 32x32 -unsharp 0x0.6 "$tmp/icon32.png"
# 16 px: a simplified emblem (no inner line) so that the K stays readable.
"$IM" -size 256x256 xc:none -fill '#c81e24' -draw 'roundrectangle 8,8 247,247 40,40' \
    -font "$FONT_TITLE" -pointsize 230 -fill '#fff2ec' -gravity center -annotate +0+6 'K' \
    -filter Lanczos -resize 16x16 "$tmp/icon16.png"
"$IM" "$tmp/icon16.png" "$tmp/icon32.png" "$tmp/icon48.png" "$tmp/icon256.png" \
    "${PNGOUT[@]}" "$res/icon.ico"

# --- 2. sky and atmosphere ---------------------------------------------------

# Base: near-black with a red glow behind the scene on the right.
"$IM" -size ${W}x${H} \
    -define gradient:center=1190,300 -define gradient:radii=900,720 \
    radial-gradient:'#4a0b12'-'#060304' "$tmp/sky.png"

# Clouds: low-resolution noise, smoothed and enlarged, tinted red, two scales.
"$IM" -size 96x64 xc:gray50 -seed 1703 +noise Random -channel G -separate +channel \
    -blur 0x1.2 -resize ${W}x${H}! -blur 0x18 -auto-level "$tmp/n1.png"
"$IM" -size 256x170 xc:gray50 -seed 2291 +noise Random -channel G -separate +channel \
    -blur 0x1.5 -resize ${W}x${H}! -blur 0x6 -auto-level "$tmp/n2.png"
"$IM" "$tmp/n1.png" "$tmp/n2.png" -compose multiply -composite -auto-level \
    -level 35%,100% "$tmp/clouds.png"
# The clouds show mostly around the moon and upper right, fading to the left.
"$IM" -size ${W}x${H} -define gradient:center=1150,320 -define gradient:radii=760,460 \
    radial-gradient:white-black "$tmp/cloudmask.png"
"$IM" "$tmp/clouds.png" "$tmp/cloudmask.png" -compose multiply -composite "$tmp/cloudalpha.png"
"$IM" -size ${W}x${H} xc:'#b3202a' "$tmp/cloudalpha.png" -alpha off -compose copy_opacity -composite \
    -channel A -evaluate multiply 0.55 +channel "$tmp/cloudlayer.png"
"$IM" "$tmp/sky.png" "$tmp/cloudlayer.png" -compose over -composite "$tmp/scene.png"

# Blood moon with its halo.
"$IM" -size ${W}x${H} xc:none -fill white -draw 'circle 1190,250 1190,110' "$tmp/disc.png"
glow "$tmp/disc.png" '#ff3a2a' 60 0.75 "$tmp/halo.png"
"$IM" -size 300x300 -define gradient:center=120,110 -define gradient:radii=190,190 \
    radial-gradient:'#ff8a5a'-'#6a0a12' "$tmp/moonfill.png"
"$IM" -size 40x40 xc:gray50 -seed 977 +noise Random -channel G -separate +channel \
    -blur 0x1 -resize 300x300! -blur 0x5 -auto-level +level 38%,62% "$tmp/moontex.png"
"$IM" "$tmp/moonfill.png" "$tmp/moontex.png" -compose overlay -composite \
    \( -size 300x300 xc:black -fill white -draw 'circle 150,150 150,12' \) \
    -alpha off -compose copy_opacity -composite "$tmp/moon.png"
"$IM" "$tmp/scene.png" "$tmp/halo.png" -compose screen -composite \
    "$tmp/moon.png" -geometry +1040+100 -compose over -composite "$tmp/scene.png"
# Thin dark clouds drifting across the moon.
"$IM" -size ${W}x${H} xc:none -fill white \
    -draw 'ellipse 1150,268 190,9 0,360' -draw 'ellipse 1270,300 150,7 0,360' \
    -draw 'ellipse 1120,330 210,11 0,360' "$tmp/streakshape.png"
glow "$tmp/streakshape.png" '#120507' 5 0.6 "$tmp/streaks.png"
"$IM" "$tmp/scene.png" "$tmp/streaks.png" -compose over -composite "$tmp/scene.png"

# --- 3. mountains and castle -------------------------------------------------

FAR="$(ridge 4242 0 1536 520 220 1390 90 120)"
MID="$(ridge 9001 0 1536 610 170 960 80 140)"
NEAR="$(ridge 31337 0 1536 690 120 1235 150 230 1122 1342 550)"

# silhouette POINTS COLOUR RIM OUT: a filled range with a red rim light on its ridge.
silhouette() {
    "$IM" -size ${W}x${H} xc:none -fill "$2" -draw "polygon $1" "$tmp/sil.png"
    "$IM" "$tmp/sil.png" \( +clone -alpha extract \) \
        \( +clone -roll +0+3 \) -compose minus_src -composite -blur 0x1.2 "$tmp/rim.png"
    "$IM" -size ${W}x${H} xc:"$3" "$tmp/rim.png" -alpha off -compose copy_opacity -composite "$tmp/rimc.png"
    "$IM" "$tmp/sil.png" "$tmp/rimc.png" -compose over -composite "$4"
}
silhouette "$FAR" '#230a0e' '#8a1c22' "$tmp/far.png"
silhouette "$MID" '#150709' '#6a1418' "$tmp/mid.png"
silhouette "$NEAR" '#0a0405' '#5a1014' "$tmp/near.png"

# Mist between the ranges.
"$IM" -size ${W}x${H} xc:none -fill white \
    -draw 'ellipse 1020,585 260,14 0,360' -draw 'ellipse 1420,560 200,12 0,360' \
    -draw 'ellipse 900,660 240,12 0,360' -draw 'ellipse 1460,650 160,10 0,360' "$tmp/mistshape.png"
glow "$tmp/mistshape.png" '#7a141c' 26 0.45 "$tmp/mist.png"

# Castle on the near range, dark against the moon, with a few lit windows.
cat > "$tmp/castle.mvg" <<'EOF'
fill '#070304'
# curtain wall with crenellations
rectangle 1150,470 1322,560
polygon 1150,470 1150,458 1160,458 1160,470 1170,470 1170,458 1180,458 1180,470
polygon 1292,470 1292,458 1302,458 1302,470 1312,470 1312,458 1322,458 1322,470
# keep
rectangle 1190,388 1282,480
polygon 1190,388 1190,376 1200,376 1200,388 1212,388 1212,376 1222,376 1222,388
polygon 1250,388 1250,376 1260,376 1260,388 1272,388 1272,376 1282,376 1282,388
# central spire
rectangle 1222,300 1250,400
polygon 1216,304 1236,196 1256,304
# left tower with conical roof
rectangle 1132,392 1166,560
polygon 1126,396 1149,320 1172,396
# right tower with conical roof
rectangle 1300,410 1332,560
polygon 1294,414 1316,346 1338,414
# small turret on the keep
rectangle 1268,350 1284,392
polygon 1264,354 1276,318 1288,354
# banners
stroke '#070304' stroke-width 2 line 1149,320 1149,300 line 1236,196 1236,172 line 1316,346 1316,328
stroke none fill '#960a1c'
polygon 1236,172 1254,177 1236,183
polygon 1149,300 1163,304 1149,309
polygon 1316,328 1330,332 1316,337
EOF
cat > "$tmp/windows.mvg" <<'EOF'
fill '#ff7a32'
rectangle 1231,318 1240,332
rectangle 1145,420 1152,432
rectangle 1145,470 1152,482
rectangle 1312,440 1319,452
rectangle 1205,420 1212,434
rectangle 1258,420 1265,434
rectangle 1231,430 1240,446
fill '#ffb060'
rectangle 1273,364 1278,372
rectangle 1205,500 1212,510
EOF
"$IM" -size ${W}x${H} xc:none -draw "$(cat "$tmp/castle.mvg")" "$tmp/castle.png"
"$IM" -size ${W}x${H} xc:none -draw "$(cat "$tmp/windows.mvg")" "$tmp/winlit.png"
glow "$tmp/winlit.png" '#ff6a2a' 7 1.4 "$tmp/winglow.png"
"$IM" "$tmp/winglow.png" "$tmp/winlit.png" -compose over -composite "$tmp/windows.png"

"$IM" "$tmp/scene.png" "$tmp/far.png" -compose over -composite \
    "$tmp/mist.png" -compose screen -composite \
    "$tmp/mid.png" -compose over -composite \
    "$tmp/castle.png" -compose over -composite \
    "$tmp/windows.png" -compose over -composite \
    "$tmp/near.png" -compose over -composite "$tmp/scene.png"

# Embers rising in front of the scene (small sparks with a soft glow).
{ echo "stroke none"; embers 555 110 800 1530 330 770 0.7 2.6; } > "$tmp/embers.mvg"
"$IM" -size ${W}x${H} xc:none -draw "$(cat "$tmp/embers.mvg")" "$tmp/sparks.png"
glow "$tmp/sparks.png" '#ff5a24' 4 1.6 "$tmp/sparkglow.png"
"$IM" "$tmp/sparkglow.png" "$tmp/sparks.png" -compose over -composite "$tmp/embers.png"
"$IM" "$tmp/scene.png" "$tmp/embers.png" -compose screen -composite "$tmp/scene.png"

# Darken the left side, where the logo, sidebar and content panel sit.
"$IM" -size ${H}x360 gradient:'rgba(6,3,4,0.93)'-'rgba(6,3,4,0)' -rotate -90 "$tmp/shade.png"
"$IM" -size ${W}x${H} xc:none -fill 'rgba(6,3,4,0.93)' -draw 'rectangle 0,0 799,1023' \
    "$tmp/shade.png" -geometry +800+0 -compose over -composite "$tmp/shadeL.png"
"$IM" "$tmp/scene.png" "$tmp/shadeL.png" -compose over -composite "$tmp/scene.png"

# --- 4. interface art --------------------------------------------------------

GEAR="$(gear 1377 27 15 11 8)"

cat > "$tmp/ui.mvg" <<EOF
stroke none
# title bar strip
fill 'rgba(6,3,4,0.82)' rectangle 0,0 1535,55
fill '#3a1016' rectangle 0,56 1535,56
# title-bar buttons: gear {1349,1,1405,53}, minimise {1413,1,1469,53}, close {1477,1,1533,53}
fill '#150b0e' stroke '#40171d' stroke-width 1
rectangle 1349.5,1.5 1403.5,51.5
rectangle 1413.5,1.5 1467.5,51.5
stroke '#6a1a20'
rectangle 1477.5,1.5 1531.5,51.5
stroke none fill '#d6c9cb'
polygon $GEAR
fill '#150b0e' circle 1377,27 1377,22
fill '#d6c9cb' rectangle 1430,26 1452,29
stroke '#e8dadc' stroke-width 3 stroke-linecap round
line 1495,17 1515,37
line 1515,17 1495,37
stroke none

# sidebar backing panel
fill 'rgba(10,6,8,0.92)' stroke '#2a1014' stroke-width 1 rectangle 8.5,304.5 228.5,626.5
stroke none
EOF

# Sidebar entries: plain look; the home entry in its selected look.
sidebar_entry() { # top label
    local t="$1" b=$(( $1 + 58 ))
    echo "fill '#130c0e' stroke '#33161b' stroke-width 1 rectangle 16.5,$t.5 219.5,$(( b )).5"
    echo "stroke none fill 'rgba(255,255,255,0.035)' rectangle 17,$(( t + 1 )) 219,$(( t + 20 ))"
    echo "fill none stroke '#6a3038' stroke-width 2 polyline 197,$(( t + 24 )) 202,$(( t + 29 )) 197,$(( t + 34 ))"
}
{
    for t in 316 376 436 496 556; do sidebar_entry "$t"; done
    # home selected: ARGB(70,230,40,40) over the plain entry plus a 4-unit marker strip
    echo "stroke none fill 'rgba(230,40,40,0.275)' rectangle 16,316 220,374"
    echo "fill '#e12828' rectangle 16,316 19,374"
    echo "fill none stroke '#ff7a6a' stroke-width 2 polyline 197,340 202,345 197,350"
} >> "$tmp/ui.mvg"

cat >> "$tmp/ui.mvg" <<'EOF'
# bar tracks {241,819,986,840} and {241,884,986,905}: dark grooves with an outline
fill '#030202' stroke '#3a1a1e' stroke-width 1
rectangle 240.5,818.5 985.5,840.5
rectangle 240.5,883.5 985.5,905.5
stroke none
fill '#140a0c' rectangle 241,819 985,819
fill '#140a0c' rectangle 241,884 985,884
# separator between the progress area and the play button
fill '#2a0c10' rectangle 1018,790 1018,910
EOF

# Bottom band behind the progress area, play button and link icons, under a
# divider line that glows in its middle.
"$IM" -size ${W}x248 gradient:'#100608'-'#040203' "$tmp/band.png"
"$IM" -size 1x${W} gradient:'#1a0609'-'#c8202a' -rotate -90 \( +clone -flop \) +append \
    -resize ${W}x1! "$tmp/line.png"
"$IM" -size ${W}x9 xc:none "$tmp/line.png" -geometry +0+4 -compose over -composite \
    \( +clone -blur 0x3 \) +swap -compose screen -composite "$tmp/divider.png"
"$IM" "$tmp/scene.png" "$tmp/band.png" -geometry +0+776 -compose over -composite \
    "$tmp/divider.png" -geometry +0+771 -compose over -composite \
    -draw "$(cat "$tmp/ui.mvg")" "$tmp/scene.png"

# Sidebar labels (vertically centred on each entry).
label_args=()
i=0
for name in 'INÍCIO' 'EVENTOS' 'COMUNIDADE' 'SUPORTE' 'CONFIGURAÇÕES'; do
    y=$(( 316 + 60 * i + 36 ))
    if [ "$i" -eq 0 ]; then col='#fff2f0'; else col='#cbbfc2'; fi
    label_args+=(-fill "$col" -annotate "+34+$y" "$name")
    i=$(( i + 1 ))
done
"$IM" "$tmp/scene.png" -font "$FONT_UI" -pointsize 16 -kerning 1 "${label_args[@]}" "$tmp/scene.png"

# Logo "ORV KELVANE" above the sidebar: a 780 x 260 plate placed at (10, 40),
# everything centred on its x = 390 (picture x = 400).
LW=780
LH=260
# Words are rendered on their own, trimmed to their ink and centred on the plate.
"$IM" -background none -fill white -font "$FONT_TITLE" -pointsize 124 -kerning 6 \
    label:'KELVANE' -trim +repage "$tmp/kelvane.png"
"$IM" -background none -fill '#e12828' -font "$FONT_TITLE" -pointsize 40 -kerning 26 \
    label:'ORV' -trim +repage "$tmp/orv.png"
OW="$("$IM" "$tmp/orv.png" -format '%w' info:)"
OH="$("$IM" "$tmp/orv.png" -format '%h' info:)"
"$IM" -size ${LW}x${LH} xc:none "$tmp/kelvane.png" -gravity North -geometry +0+84 -composite "$tmp/logomask.png"
"$IM" -size ${LW}x${LH} gradient:'#fff4ee'-'#9a7470' "$tmp/logofill.png"
"$IM" "$tmp/logofill.png" -alpha set "$tmp/logomask.png" -compose dst_in -composite "$tmp/logotext.png"
"$IM" "$tmp/logomask.png" -fill '#e12828' -colorize 100% \
    -channel A -blur 0x16 -evaluate multiply 0.85 +channel "$tmp/logoglow.png"
"$IM" "$tmp/logomask.png" -fill '#1a0406' -colorize 100% \
    -channel A -morphology dilate disk:3 +channel "$tmp/logoedge.png"
# ORV sits at y 30 on the plate, flanked by two short lines ending in diamonds.
oy=$(( 30 + OH / 2 ))
ol=$(( 390 - OW / 2 - 18 ))
orr=$(( 390 + (OW + 1) / 2 + 18 ))
cat > "$tmp/logo.mvg" <<EOF
stroke none
fill '#5a0a14' rectangle 30,212 180,213
fill '#960a1c' rectangle 180,211 300,214
fill '#e12828' rectangle 300,211 480,214
fill '#960a1c' rectangle 480,211 600,214
fill '#5a0a14' rectangle 600,212 750,213
fill '#e12828' polygon 390,200 403,212.5 390,225 377,212.5
fill '#ffb0a0' polygon 390,205 397,212.5 390,220 383,212.5
fill '#960a1c' rectangle $(( ol - 90 )),$oy $ol,$(( oy + 1 ))
fill '#960a1c' rectangle $orr,$oy $(( orr + 90 )),$(( oy + 1 ))
fill '#e12828' polygon $ol,$(( oy - 4 )) $(( ol + 5 )),$oy.5 $ol,$(( oy + 5 )) $(( ol - 5 )),$oy.5
fill '#e12828' polygon $orr,$(( oy - 4 )) $(( orr + 5 )),$oy.5 $orr,$(( oy + 5 )) $(( orr - 5 )),$oy.5
EOF
"$IM" -size ${LW}x${LH} xc:none -draw "$(cat "$tmp/logo.mvg")" \
    "$tmp/orv.png" -gravity North -geometry +0+30 -composite "$tmp/logodeco.png"
"$IM" "$tmp/logoglow.png" "$tmp/logoedge.png" -compose over -composite \
    "$tmp/logotext.png" -compose over -composite "$tmp/logodeco.png" -compose over -composite \
    "$tmp/logo.png"
"$IM" "$tmp/scene.png" "$tmp/logo.png" -geometry +10+40 -compose over -composite "$tmp/scene.png"

# Play button {1045,785,1496,914}: 451 x 129.
"$IM" -size 451x129 gradient:'#e43030'-'#7a0a14' \
    \( -size 451x58 gradient:'rgba(255,255,255,0.28)'-'rgba(255,255,255,0.04)' \) -geometry +0+0 -compose over -composite \
    -fill none -stroke '#2a0508' -strokewidth 1 -draw 'rectangle 0.5,0.5 449.5,127.5' \
    -stroke 'rgba(255,150,130,0.65)' -strokewidth 2 -draw 'rectangle 4,4 446,124' \
    -stroke none -fill 'rgba(40,0,4,0.55)' -font "$FONT_BOLD" -pointsize 54 -kerning 6 \
    -gravity center -annotate +30+3 'JOGAR' \
    -fill '#fff6f2' -annotate +28+0 'JOGAR' \
    -gravity NorthWest -fill 'rgba(40,0,4,0.55)' -draw 'polygon 88,47 88,87 118,67' \
    -fill '#fff6f2' -draw 'polygon 86,44 86,84 116,64' \
    "$tmp/play.png"
"$IM" -size ${W}x${H} xc:none -fill white -draw 'rectangle 1045,785 1495,913' "$tmp/playshape.png"
glow "$tmp/playshape.png" '#e12828' 14 0.7 "$tmp/playglow.png"
"$IM" "$tmp/scene.png" "$tmp/playglow.png" -compose screen -composite \
    "$tmp/play.png" -geometry +1045+785 -compose over -composite "$tmp/scene.png"

# Link icons: Discord {24,952,70,998}, Instagram {72,952,118,998}, YouTube {120,952,166,998}.
tile() { # colour out
    "$IM" -size 46x46 xc:none -fill "$1" -draw 'roundrectangle 0,0 45,45 10,10' "$2"
}
tile '#5865f2' "$tmp/discord.png"
"$IM" "$tmp/discord.png" -fill white -stroke none \
    -draw "path 'M 15,12.5 Q 23,10.5 31,12.5 Q 35,14 36.5,19 Q 38.5,26 37.5,31 Q 35,34 31.5,35 L 29.5,32 Q 23,34 16.5,32 L 14.5,35 Q 11,34 8.5,31 Q 7.5,26 9.5,19 Q 11,14 15,12.5 Z'" \
    -fill '#5865f2' -draw 'ellipse 18.5,24 3,3.4 0,360' -draw 'ellipse 27.5,24 3,3.4 0,360' \
    "$tmp/discord.png"
# Instagram: radial colour ramp from the bottom-left corner (yellow, orange, pink, purple, blue).
IGT='min(1, hypot(i, 45-j)/62)'
igc() { # five stops of one channel
    echo "dd=$IGT; dd<0.25 ? $1+($2-$1)*dd/0.25 : dd<0.5 ? $2+($3-$2)*(dd-0.25)/0.25 : dd<0.75 ? $3+($4-$3)*(dd-0.5)/0.25 : $4+($5-$4)*(dd-0.75)/0.25"
}
"$IM" -size 46x46 xc:black \
    -channel R -fx "$(igc 0.996 0.980 0.839 0.588 0.310)" \
    -channel G -fx "$(igc 0.855 0.494 0.161 0.184 0.357)" \
    -channel B -fx "$(igc 0.459 0.118 0.463 0.749 0.835)" +channel \
    \( -size 46x46 xc:black -fill white -draw 'roundrectangle 0,0 45,45 10,10' \) \
    -alpha off -compose copy_opacity -composite \
    -fill none -stroke white -strokewidth 3.2 -draw 'roundrectangle 10,10 35,35 7,7' \
    -draw 'circle 22.5,22.5 22.5,16.8' -stroke none -fill white -draw 'circle 30,15.5 30,13.6' \
    "$tmp/instagram.png"
tile '#ff0000' "$tmp/youtube.png"
"$IM" "$tmp/youtube.png" -fill white -stroke none -draw 'polygon 18,14 18,32 32,23' "$tmp/youtube.png"
"$IM" "$tmp/scene.png" \
    "$tmp/discord.png" -geometry +24+952 -compose over -composite \
    "$tmp/instagram.png" -geometry +72+952 -compose over -composite \
    "$tmp/youtube.png" -geometry +120+952 -compose over -composite "$tmp/scene.png"

# Emblem at the left end of the title bar.
"$IM" "$tmp/icon256.png" -filter Lanczos -resize 34x34 "$tmp/emblem34.png"
"$IM" "$tmp/scene.png" "$tmp/emblem34.png" -geometry +14+10 -compose over -composite "$tmp/scene.png"

# Outer frame of the borderless window.
"$IM" "$tmp/scene.png" -fill none -stroke '#3a1016' -strokewidth 1 -draw 'rectangle 0.5,0.5 1535.5,1023.5' \
    -alpha off "$tmp/final.png"

# A faint grain hides the 8-bit steps of the dark gradients.
"$IM" "$tmp/final.png" -seed 8087 -attenuate 0.15 +noise Gaussian "$tmp/final.png"
"$IM" "$tmp/final.png" -strip -interlace none -sampling-factor 2x2 -quality 90 "$res/background.jpg"

# --- 5. bar fills (745 x 21) -------------------------------------------------
# Colour = left-to-right ramp x vertical gloss profile (highlight near the top, darker bottom).
SHADE='(0.60 + 0.40*sin(pi*(0.12 + 0.80*j/(h-1))))'
GLOSS='(0.30*exp(-((j/(h-1) - 0.22)/0.11)^2))'
fill_png() { # r0 g0 b0 r1 g1 b1 out
    local t='(i/(w-1))'
    "$IM" -size 745x21 xc:black \
        -channel R -fx "min(1, ($1 + ($4-$1)*$t)*$SHADE + $GLOSS)" \
        -channel G -fx "min(1, ($2 + ($5-$2)*$t)*$SHADE + $GLOSS)" \
        -channel B -fx "min(1, ($3 + ($6-$3)*$t)*$SHADE + $GLOSS)" +channel \
        -alpha off -depth 8 "${PNGOUT[@]}" "PNG24:$7"
}
fill_png 0.50 0.04 0.07 1.00 0.26 0.24 "$res/fill-download.png"
fill_png 0.22 0.21 0.23 0.80 0.78 0.80 "$res/fill-install.png"

ls -l "$res/background.jpg" "$res/fill-download.png" "$res/fill-install.png" "$res/icon.ico"
