# rgbimg against ImageMagick: its identify recognises the files the module
# writes, and the module reads SGI files that its convert writes, verbatim
# and run-length encoded. The versioned binaries are called directly.
. "$(dirname "$0")/common.bash" "$1"

IDENTIFY=$(command -v identify-im6.q16 || command -v identify)
CONVERT=$(command -v convert-im6.q16 || echo /usr/bin/convert)

cat > write.um <<'UM'
import rgbimg
w, h = 37, 11
img = ''.join([chr(0) + chr(x * 6) + chr(y * 20) + chr((x + y) * 5) for y in range(h) for x in range(w)])
rgbimg.longstoimage(img, w, h, 3, 'ours.rgb')
rgbimg.longstoimage(img, w, h, 1, 'grey.rgb')
UM
run "$UM" write.um
expect "written" "0|" "$RC|$ERR"
expect "identify: colour" "SGI 37x11 8-bit" "$("$IDENTIFY" -format '%m %wx%h %z-bit' ours.rgb)"
expect "identify: grey" "SGI 37x11 8-bit Grayscale" "$("$IDENTIFY" -format '%m %wx%h %z-bit %[type]' grey.rgb)"

# A small picture with runs and changes, as plain PPM text.
{
    echo "P3 5 3 255"
    echo "255 0 0  255 0 0  255 0 0  255 0 0  0 0 255"
    echo "0 255 0  10 20 30  10 20 30  40 50 60  0 0 0"
    echo "255 255 255  255 255 255  7 7 7  200 100 50  255 255 255"
} > pic.ppm
"$CONVERT" pic.ppm -depth 8 sgi:plain.rgb || fail "convert, verbatim"
"$CONVERT" pic.ppm -depth 8 -compress RLE sgi:rle.rgb || fail "convert, run-length"
cat > read.um <<'UM'
import rgbimg
# The files hold their rows bottom first; ttob(1) gives them top first.
rgbimg.ttob(1)
for name in ('plain.rgb', 'rle.rgb'):
    data = rgbimg.longimagedata(name)
    pixels = [tuple([ord(c) for c in data[i + 3:i:-1]]) for i in range(0, len(data), 4)]
    print name, rgbimg.sizeofimage(name), pixels[:5], pixels[6:8], pixels[12:14]
UM
run "$UM" read.um
expect "convert's files read back" "0|plain.rgb (5, 3) [(255, 0, 0), (255, 0, 0), (255, 0, 0), (255, 0, 0), (0, 0, 255)] [(10, 20, 30), (10, 20, 30)] [(7, 7, 7), (200, 100, 50)]
rle.rgb (5, 3) [(255, 0, 0), (255, 0, 0), (255, 0, 0), (255, 0, 0), (0, 0, 255)] [(10, 20, 30), (10, 20, 30)] [(7, 7, 7), (200, 100, 50)]|" "$RC|$OUT|$ERR"
finish
