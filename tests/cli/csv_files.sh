# CSV files made outside the interpreter read back field for field: quoted
# delimiters, doubled quotes, line breaks inside fields and CRLF line ends,
# and a spreadsheet-style export with a header row.
. "$(dirname "$0")/common.bash" "$1"

printf 'name,comment,amount\r\n"Smith, J.","said ""hi""",12\r\n"multi\r\nline",,-3.5\r\nplain,"",0\r\n' > quoted.csv
printf 'id;label;price\n1;"Caf\xe9 au lait";2,50\n2;"Tea; green";1,80\n3;;\n' > export.csv

cat > read.um <<'UM'
import _csv
for name, kw in [('quoted.csv', {}), ('export.csv', {'delimiter': ';'})]:
    rows = list(_csv.reader(open(name, 'rb'), **kw))
    header, body = rows[0], rows[1:]
    print name, header, len(body)
    for row in body:
        print '  ', dict(zip(header, row))
UM
run "$UM" read.um
expect "fields as the files hold them" "0|" "$RC|$ERR"
# A line break inside a quoted field reads as "\n", whatever the line end.
expect "the quoted file" "quoted.csv ['name', 'comment', 'amount'] 3
   {'comment': 'said \"hi\"', 'amount': '12', 'name': 'Smith, J.'}
   {'comment': '', 'amount': '-3.5', 'name': 'multi\\nline'}
   {'comment': '', 'amount': '0', 'name': 'plain'}" "$(printf '%s\n' "$OUT" | sed -n 1,4p)"
expect "the export" "export.csv ['id', 'label', 'price'] 3
   {'price': '2,50', 'id': '1', 'label': 'Caf\\xe9 au lait'}
   {'price': '1,80', 'id': '2', 'label': 'Tea; green'}
   {'price': '', 'id': '3', 'label': ''}" "$(printf '%s\n' "$OUT" | sed -n 5,8p)"

# What the writer writes, other tools read: awk splits a QUOTE_NONE file
# with a tab delimiter into the same fields.
cat > write.um <<'UM'
import _csv
w = _csv.writer(open('out.tsv', 'wb'), delimiter='\t', quoting=_csv.QUOTE_NONE, lineterminator='\n')
w.writerows([['a', 'b c', '1'], ['x', '', 'z']])
UM
run "$UM" write.um
expect "written" "0|" "$RC|$ERR"
expect "awk reads the fields" "a|b c|1
x||z" "$(awk -F '\t' '{print $1 "|" $2 "|" $3}' out.tsv)"
finish
