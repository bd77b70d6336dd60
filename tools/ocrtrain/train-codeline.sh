#!/usr/bin/env bash
# Builds the trained data "codeline" for Tesseract's legacy engine with its
# training tools, from the pages that ocrtrain-render draws in OCR-B: box
# training on every page, feature clustering, combination.
#   train-codeline.sh RENDERER WORKDIR OUTPUT.traineddata
set -euo pipefail
renderer=$1
work=$2
out=$3

rm -rf "$work"
mkdir -p "$work"
cd "$work"

"$renderer" pages
# The font's name in the sample files is the middle part of their base name.
echo "OCRB 0 0 1 0 0" > font_properties

# Box training reads the boxes beside each page and writes its features.
ls pages/*.png | sed 's/\.png$//' |
  xargs -P "$(( $(nproc) < 8 ? $(nproc) : 8 ))" -I{} sh -c 'tesseract {}.png {} --psm 6 nobatch box.train > {}.log 2>&1 || { cat {}.log; exit 1; }'

unicharset_extractor pages/*.box > unicharset.log 2>&1
mftraining -F font_properties -U unicharset -O codeline.unicharset pages/*.tr > mftraining.log 2>&1
cntraining pages/*.tr > cntraining.log 2>&1
for part in inttemp pffmtable normproto shapetable; do
  mv "$part" "codeline.$part"
done
# Settings the engine loads with the data: a code line is one row of fixed
# pitch, for which the fast pitch test decides as well and in less time.
cat > codeline.config <<'CONFIG'
textord_fast_pitch_test 1
CONFIG
combine_tessdata codeline. > combine.log 2>&1
mkdir -p "$(dirname "$out")"
cp codeline.traineddata "$out"
