#!/usr/bin/env bash
# Draws the desktop program's pictures and makes its click sound, all from scratch, into this
# folder. Run it again after changing a picture; its output is committed so that a build needs
# neither ImageMagick nor sox. The panels of the main window's background sit under the controls
# of forms/main_window.ui: move one and the other together.
set -euo pipefail
cd "$(dirname "$0")"

font=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc

# Main window background, 914 x 662: a calm dark teal gradient with darker panels under the
# title bar, the left column (QR code and settings) and the advertisement strip.
convert -size 914x662 gradient:'#0e4a47'-'#0b2a33' \
    -fill 'rgba(255,255,255,0.035)' -draw 'circle 820,200 990,200' \
    -fill 'rgba(0,0,0,0.30)' -draw 'rectangle 0,0 913,47' \
    -fill 'rgba(255,255,255,0.06)' -draw 'roundrectangle 12,58 328,652 10,10' \
    -fill 'rgba(0,0,0,0.22)' -draw 'roundrectangle 334,506 908,646 8,8' \
    -quality 88 -strip main_background.jpg

# The program's icon (tray and windows): a green rounded square with a white grain of rice,
# drawn large and reduced to 16 x 16 with its alpha channel (32 bits a pixel).
convert -size 64x64 xc:none \
    -fill '#2e9d5b' -draw 'roundrectangle 2,2 61,61 14,14' \
    -fill white -draw 'ellipse 32,34 11,22 0,360' \
    -stroke '#2e9d5b' -strokewidth 4 -draw 'line 32,16 32,52' \
    -depth 8 -strip app_icon_64.png
convert app_icon_64.png -resize 16x16 -depth 8 -define png:color-type=6 -strip app_icon_16.png

# The drop-down arrow of the voice list, 12 x 8, dark on the list's light field.
convert -size 12x8 xc:none -fill '#2b6e62' -draw 'polygon 1,1 11,1 6,7' -depth 8 \
    -define png:color-type=6 -strip combo_arrow.png

# Placeholder of an advertisement picture, 178 x 70.
convert -size 178x70 gradient:'#3d5a63'-'#24383f' \
    -fill 'rgba(255,255,255,0.85)' -font "$font" -pointsize 15 -gravity center \
    -annotate +0-8 '广告位招租' \
    -fill 'rgba(255,255,255,0.55)' -pointsize 11 -annotate +0+14 '点击联系客服' \
    -strip advertisement_placeholder.png

# Placeholder of the official account's picture, 200 x 200.
convert -size 200x200 xc:'#eef3f2' \
    -fill '#c9d8d5' -draw 'roundrectangle 20,20 179,179 16,16' \
    -fill '#5b7470' -font "$font" -pointsize 18 -gravity center -annotate +0+0 '官方公众号' \
    -strip official_placeholder.png

# The click of the buttons: 44.1 kHz, 2 channels, 16 bits, a soft 40 ms tick followed by
# silence. The silence matters: the sound output is stopped as soon as the last sample has been
# handed over, and a sound shorter than the output's buffer would be cut before it is heard.
sox -R -D -n -r 44100 -c 2 -b 16 click.wav synth 0.04 sine 1500 fade q 0.002 0.04 0.035 \
    vol 0.35 pad 0 0.16

ls -l main_background.jpg app_icon_64.png app_icon_16.png combo_arrow.png advertisement_placeholder.png \
    official_placeholder.png click.wav
