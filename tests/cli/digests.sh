# md5 and sha agree with the md5sum and sha1sum tools on files around the
# block and padding boundaries and on ten megabytes.
. "$(dirname "$0")/common.bash" "$1"

# Bytes that are not all alike, so that a wrong word order shows.
make_file() { head -c "$2" /dev/urandom > "$1"; }

sizes="0 1 55 56 63 64 65 119 120 128 1000 10485760"
for n in $sizes; do make_file "data$n" "$n"; done
cat > digest.um <<'PY'
import sys, md5, sha
for name in sys.argv[1:]:
    data = open(name, 'rb').read()
    m = md5.new()
    s = sha.new()
    # In uneven pieces, as a file is read.
    for i in range(0, len(data), 65537):
        m.update(data[i:i + 65537])
        s.update(data[i:i + 65537])
    print m.hexdigest(), sha.new(data).hexdigest(), s.hexdigest(), name
PY
files=$(for n in $sizes; do printf 'data%s ' "$n"; done)
run "$UM" digest.um $files
expect "status" 0 "$RC"
expect "stderr" "" "$ERR"
while read -r mine_md5 mine_sha mine_sha_pieces name; do
    expect "md5 of $name" "$(md5sum "$name" | cut -d' ' -f1)" "$mine_md5"
    expect "sha1 of $name" "$(sha1sum "$name" | cut -d' ' -f1)" "$mine_sha"
    expect "sha1 in pieces of $name" "$mine_sha" "$mine_sha_pieces"
done <<< "$OUT"
expect "files checked" 12 "$(printf '%s\n' "$OUT" | wc -l)"
finish
