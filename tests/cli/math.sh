# The math module's real functions against bc -l at 30 digits. Every
# argument is exact in binary, so bc and the interpreter start from the
# same number. The bc value, rounded to the nearest double, is the
# reference (30 significant digits, below 1 as well). Each case allows the
# stated error in units of the last place of the reference: 1 for the
# library functions, 2 for the logarithms the module composes from two
# (with a base, or of a long from its scaled parts).
. "$(dirname "$0")/common.bash" "$1"

# expression | bc expression | ulps
cases='
sqrt(2.0)|sqrt(2)|1
sqrt(0.0009765625)|sqrt(0.0009765625)|1
sqrt(1e22)|sqrt(10^22)|1
exp(1.0)|e(1)|1
exp(-0.375)|e(-0.375)|1
exp(709.5)|e(709.5)|1
exp(-700.25)|tiny(-700.25)|1
exp(-740.5)|tiny(-740.5)|1
log(2.0)|l(2)|1
log(0.0009765625)|l(0.0009765625)|1
log(2.0**996)|996*l(2)|1
log(1.5)|l(1.5)|1
log10(2.0)|l(2)/l(10)|1
log10(12345.0)|l(12345)/l(10)|1
log10(0.125)|l(0.125)/l(10)|1
sin(0.5)|s(0.5)|1
sin(3.0)|s(3)|1
sin(100.0)|s(100)|1
sin(-1.25)|s(-1.25)|1
cos(0.5)|c(0.5)|1
cos(1.5)|c(1.5)|1
cos(100.0)|c(100)|1
tan(0.5)|s(0.5)/c(0.5)|1
tan(1.5)|s(1.5)/c(1.5)|1
tan(-3.0)|s(-3)/c(-3)|1
atan(0.5)|a(0.5)|1
atan(-8.0)|a(-8)|1
atan(1e10)|a(10^10)|1
asin(0.5)|asn(0.5)|1
asin(-0.875)|asn(-0.875)|1
acos(0.5)|pi/2-asn(0.5)|1
acos(-0.875)|pi/2-asn(-0.875)|1
acos(0.0009765625)|pi/2-asn(0.0009765625)|1
sinh(0.5)|(e(0.5)-e(-0.5))/2|1
sinh(-3.0)|(e(-3)-e(3))/2|1
sinh(700.0)|(e(700)-e(-700))/2|1
cosh(0.5)|(e(0.5)+e(-0.5))/2|1
cosh(-3.0)|(e(-3)+e(3))/2|1
cosh(700.0)|(e(700)+e(-700))/2|1
tanh(0.5)|(e(1)-1)/(e(1)+1)|1
tanh(-3.0)|(e(-6)-1)/(e(-6)+1)|1
tanh(0.0625)|(e(0.125)-1)/(e(0.125)+1)|1
atan2(1.0, 1.0)|at2(1,1)|1
atan2(1.0, -2.0)|at2(1,-2)|1
atan2(-1.0, -2.0)|at2(-1,-2)|1
atan2(-3.0, 0.5)|at2(-3,0.5)|1
hypot(3.0, 4.0)|5|1
hypot(1.5, 2.25)|sqrt(1.5^2+2.25^2)|1
hypot(2.0**660, 2.0**660)|sqrt(2)*2^660|1
pow(2.0, 0.5)|sqrt(2)|1
pow(1.5, 20.25)|e(20.25*l(1.5))|1
pow(10.0, -3.0)|10^-3|1
pow(0.75, -100.0)|e(-100*l(0.75))|1
fmod(10.0, 3.0)|fm(10,3)|0
fmod(-10.0, 3.0)|fm(-10,3)|0
fmod(5.5, 1.25)|fm(5.5,1.25)|0
degrees(1.0)|180/pi|1
degrees(0.375)|0.375*180/pi|1
radians(180.0)|pi|1
radians(-45.0)|-pi/4|1
log(10**400)|400*l(10)|2
log10(10**400)|400|1
log(2**100000, 2)|100000|1
log(3**1000)|1000*l(3)|2
log(7L)|l(7)|1
log(100.0, 10.0)|2|1
log(1000.0, 10.0)|3|2
log(0.5, 8.0)|-1/3|2
'

bc_input="scale=30
pi=4*a(1)
define asn(x) { return a(x/sqrt(1-x^2)); }
define at2(y,x) {
  if (x > 0) return a(y/x);
  if (y >= 0) return a(y/x)+pi;
  return a(y/x)-pi;
}
define fm(x,y) { auto s,q; s=scale; scale=0; q=x/y; scale=s; return x-q*y; }
# e(x) for a result far below 1: its 30 digits start past the zeros.
define tiny(x) { auto s,r; s=scale; scale=scale+330; r=e(x); scale=s; return r; }
$(printf '%s\n' "$cases" | awk -F'|' 'NF == 3 { print $2 }')"
refs=$(printf '%s\n' "$bc_input" | BC_LINE_LENGTH=0 bc -l) || fail "bc failed"
count=$(printf '%s\n' "$cases" | awk -F'|' 'NF == 3' | wc -l)
[ "$(printf '%s\n' "$refs" | wc -l)" = "$count" ] || fail "bc gave $(printf '%s\n' "$refs" | wc -l) values for $count cases"

printf '%s\n' "$cases" | awk -F'|' 'NF == 3 { print $1 "|" $3 }' | paste -d'|' - <(printf '%s\n' "$refs") > table.txt
cat > check.um <<'EOF'
import math

def ulps(got, want):
    # The distance in units of the last place of want (a non-zero double).
    if got == want:
        return 0.0
    m, e = math.frexp(want)
    # Below the normal range the spacing stays 2**-1074.
    return abs(got - want) / math.ldexp(1.0, max(e - 53, -1074))

bad = 0
for line in open('table.txt').read().splitlines():
    expr, tol, ref = line.split('|')
    got = eval(expr, math.__dict__)
    want = float(ref)
    if ulps(got, want) > float(tol):
        print '%s = %r, bc says %s (%r): %.2f ulps, %s allowed' % (
            expr, got, ref, want, ulps(got, want), tol)
        bad = bad + 1
print bad, 'off'
EOF
run "$UM" check.um
expect "math functions against bc" "0 off" "$OUT$ERR"

finish
