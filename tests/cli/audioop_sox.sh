# audioop against sox: sine waves made by sox as raw signed 8- and 16-bit
# fragments, measured by both; rate conversion frame counts and piecewise
# conversion; u-law and ADPCM round trips within the coders' error.
. "$(dirname "$0")/common.bash" "$1"

for bits in 8 16; do
    sox -n -r 8000 -e signed-integer -b $bits -c 1 -t raw sine$bits.raw synth 0.5 sine 440 vol 0.8 ||
        fail "sox making sine$bits.raw"
    # sox's amplitudes are fractions of full scale.
    sox -t raw -r 8000 -e signed-integer -b $bits -c 1 sine$bits.raw -n stat 2>&1 |
        awk -v scale=$((1 << (bits - 1))) '
            /^Maximum amplitude/ { printf "max %.0f\n", $3 * scale }
            /^Minimum amplitude/ { printf "min %.0f\n", $3 * scale }
            /^Mean    amplitude/ { printf "avg %.0f\n", $3 * scale }
            /^RMS     amplitude/ { printf "rms %.0f\n", $3 * scale }' > sox$bits.txt
done

cat > measure.um <<'UM'
import audioop
for bits in (8, 16):
    frag = open('sine%d.raw' % bits, 'rb').read()
    width = bits / 8
    want = dict([(l.split()[0], int(l.split()[1])) for l in open('sox%d.txt' % bits)])
    lo, hi = audioop.minmax(frag, width)
    got = {'max': hi, 'min': lo, 'avg': audioop.avg(frag, width), 'rms': audioop.rms(frag, width)}
    # sox prints six digits of a fraction; allow the rounding of both.
    slack = {8: 1, 16: 2}[bits]
    print bits, [k for k in ('max', 'min', 'avg', 'rms') if abs(got[k] - want[k]) > slack], audioop.max(frag, width) == max(hi, -lo)
UM
run "$UM" measure.um
expect "measurements agree with sox stat" "0|8 [] True
16 [] True|" "$RC|$OUT|$ERR"

cat > convert.um <<'UM'
import audioop
frag = open('sine16.raw', 'rb').read()
up, state = audioop.ratecv(frag, 2, 1, 8000, 44100, None)
down, state = audioop.ratecv(up, 2, 1, 44100, 8000, None)
# The counts the interpolation gives: the first output frame comes with the
# first input frame, then one every rate_in / rate_out input frames.
def frames(n, rate_in, rate_out):
    return (n - 1) * rate_out / rate_in + 1
print len(up) / 2 == frames(len(frag) / 2, 80, 441), len(down) / 2 == frames(len(up) / 2, 441, 80), len(down) / 2
# In pieces with the state passed on: the same as all at once.
pieces, state = [], None
for i in range(0, len(frag), 1234):
    out, state = audioop.ratecv(frag[i:i + 1234], 2, 1, 8000, 44100, state)
    pieces.append(out)
print ''.join(pieces) == up
# u-law keeps about 13 bits; ADPCM follows the wave once its step has
# adapted from the smallest one (after the first few dozen samples).
ulaw = audioop.ulaw2lin(audioop.lin2ulaw(frag, 2), 2)
adpcm = audioop.adpcm2lin(audioop.lin2adpcm(frag, 2, None)[0], 2, None)[0]
for name, back in [('ulaw', ulaw), ('adpcm', adpcm)]:
    errors = [abs(audioop.getsample(frag, 2, i) - audioop.getsample(back, 2, i)) for i in range(len(frag) / 2)]
    print name, len(back) == len(frag), max(errors[50:]) < {'ulaw': 1100, 'adpcm': 1500}[name]
UM
run "$UM" convert.um
expect "rate conversion and coders" "0|True True 3999
True
ulaw True True
adpcm True True|" "$RC|$OUT|$ERR"
finish
