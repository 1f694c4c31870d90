# The datetime module's calendar against GNU date, which counts the
# proleptic Gregorian calendar for years 1 to 9999 too: ordinals (from the
# seconds of midnight UTC), ISO weekdays, ISO years and weeks for a few
# thousand dates, and UTC and local datetimes of timestamps.
. "$(dirname "$0")/common.bash" "$1"

# Dates: the edges of the calendar, leap days and month ends, then a
# pseudo-random spread over years 1 to 9999.
awk 'function leap(y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0) }
function dim(y, m) { if (m == 2) return leap(y) ? 29 : 28; return (m == 4 || m == 6 || m == 9 || m == 11) ? 30 : 31 }
BEGIN {
    split("1 1 1|1 12 31|9999 12 31|9999 1 1|2000 2 29|1900 2 28|1900 3 1|2004 2 29|2100 2 28|400 12 31|4 12 31|2005 1 1|2008 12 29|2004 1 1|1582 10 15|1970 1 1|2038 1 19", fixed, "|")
    for (i in fixed) { split(fixed[i], f, " "); printf "%04d-%02d-%02d\n", f[1], f[2], f[3] }
    x = 12345
    for (i = 0; i < 3000; i++) {
        x = (x * 1103515245 + 12345) % 2147483648; y = 1 + x % 9999
        x = (x * 1103515245 + 12345) % 2147483648; m = 1 + x % 12
        x = (x * 1103515245 + 12345) % 2147483648; d = 1 + x % dim(y, m)
        if (i % 10 == 0) d = dim(y, m)
        printf "%04d-%02d-%02d\n", y, m, d
    }
}' > dates.txt
date -u -f dates.txt '+%s %u %G %V' > gnu_dates.txt || fail "date could not read the dates"
paste -d' ' dates.txt gnu_dates.txt > calendar.txt

# Timestamps over the platform's whole range (0 .. 2**32 - 1).
awk 'BEGIN { printf "0\n4294967295\n951782400\n2147483647\n2147483648\n"
    x = 777; for (i = 0; i < 500; i++) { x = (x * 1103515245 + 12345) % 2147483648; printf "%.0f\n", x * 2 + i % 2 } }' > stamps.txt
sed 's/^/@/' stamps.txt | date -u -f - '+%Y-%m-%d %H:%M:%S' > gnu_utc.txt || fail "date -u failed"
sed 's/^/@/' stamps.txt | TZ=America/New_York date -f - '+%Y-%m-%d %H:%M:%S' > gnu_local.txt || fail "date failed"

cat > check.um <<'EOF'
from datetime import date, datetime, timedelta
import sys

bad = []
count = 0
for line in open('calendar.txt'):
    text, seconds, weekday, isoyear, isoweek = line.split()
    y, m, d = map(int, text.split('-'))
    # 1970-01-01 is ordinal 719163.
    ordinal = int(seconds) // 86400 + 719163
    day = date(y, m, d)
    got = (day.toordinal(), day.isoweekday(), day.isocalendar()[:2], date.fromordinal(ordinal))
    want = (ordinal, int(weekday), (int(isoyear), int(isoweek)), day)
    if got != want or day.weekday() != int(weekday) - 1 or str(day) != text:
        bad.append((text, got, want))
    count += 1
print count, 'dates', bad[:5]

which = sys.argv[1]
stamps = [int(s) for s in open('stamps.txt')]
texts = open(which == 'utc' and 'gnu_utc.txt' or 'gnu_local.txt').read().splitlines()
convert = which == 'utc' and datetime.utcfromtimestamp or datetime.fromtimestamp
bad = [(t, str(convert(t)), want) for t, want in zip(stamps, texts) if str(convert(t)) != want]
print len(stamps), which, bad[:5]
EOF
run "$UM" check.um utc
expect "dates and UTC timestamps against date" "3017 dates []
505 utc []" "$OUT$ERR"
TZ=America/New_York run "$UM" check.um local
expect "local timestamps (America/New_York) against date" "3017 dates []
505 local []" "$OUT$ERR"

finish
