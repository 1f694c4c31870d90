# The time module against the host's date tool: the zone values under TZ
# set to zones of tzdata, and the local time of a timestamp; accept2dyear
# from UMBRIXY2K, which -E ignores.
. "$(dirname "$0")/common.bash" "$1"

# The two samples of the zone: the current time rounded down to a
# multiple of 365.25 days, and half of that later.
t=$(( $(date +%s) / 31557600 * 31557600 ))
half=15778800
# offset_west ZONE TIME: seconds west of Greenwich.
offset_west() {
    local z
    z=$(TZ=$1 date -d "@$2" +%z)
    local sign=${z:0:1} hh=$((10#${z:1:2})) mm=$((10#${z:3:2}))
    local secs=$((hh * 3600 + mm * 60))
    [ "$sign" = "+" ] && echo $((-secs)) || echo $secs
}
for zone in Europe/Berlin America/New_York Australia/Sydney Asia/Kolkata \
            America/Sao_Paulo Pacific/Chatham UTC; do
    jan=$(offset_west "$zone" $t)
    jul=$(offset_west "$zone" $((t + half)))
    janname=$(TZ=$zone date -d "@$t" +%Z)
    julname=$(TZ=$zone date -d "@$((t + half))" +%Z)
    if [ "$jan" -ge "$jul" ]; then
        want="$jan $jul ('$janname', '$julname')"
    else
        want="$jul $jan ('$julname', '$janname')"
    fi
    daylight=0
    [ "$jan" != "$jul" ] && daylight=1
    run env TZ=$zone "$UM" -c 'import time; print time.timezone, time.altzone, time.tzname; print time.daylight'
    expect "zone $zone" "$want"$'\n'"$daylight" "$OUT"
    # The local time of a timestamp, and mktime back.
    run env TZ=$zone "$UM" -c 'import time; print time.strftime("%Y-%m-%d %H:%M:%S %Z", time.localtime(1234567890)); print time.mktime(time.localtime(1234567890))'
    expect "localtime in $zone" "$(TZ=$zone date -d @1234567890 '+%Y-%m-%d %H:%M:%S %Z')"$'\n'"1234567890.0" "$OUT"
    run env TZ=$zone "$UM" -c 'import time; print time.ctime(4000000000)'
    expect "ctime in $zone" "$(TZ=$zone LC_ALL=C date -d @4000000000 '+%a %b %e %H:%M:%S %Y')" "$OUT"
done

run "$UM" -c 'import time; print time.accept2dyear'
expect "accept2dyear by default" 1 "$OUT"
run env UMBRIXY2K=1 "$UM" -c 'import time; print time.accept2dyear'
expect "accept2dyear with UMBRIXY2K" 0 "$OUT"
run env UMBRIXY2K= "$UM" -c 'import time; print time.accept2dyear'
expect "accept2dyear with UMBRIXY2K empty" 1 "$OUT"
run env UMBRIXY2K=1 "$UM" -E -c 'import time; print time.accept2dyear'
expect "accept2dyear under -E" 1 "$OUT"
run env UMBRIXY2K=1 "$UM" -c 'import time; time.mktime((99, 1, 1, 0, 0, 0, 0, 1, -1))'
expect "two-digit year refused" "ValueError: year >= 1900 required" "$(last_line "$ERR")"

finish
