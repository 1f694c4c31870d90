# The spans of the groups of qmx matches against Perl's @- and @+: a few
# hundred random patterns with groups (from a fixed seed, of constructs
# that both engines read alike), six subjects each. A group that took no
# part in the match is unset: nothing that a failed start position, a
# failed repetition or a negative look-around set survives into the match.
. "$(dirname "$0")/common.bash" "$1"

if ! command -v perl >/dev/null 2>&1; then
    echo "SKIP: perl is not installed, so the group spans are not compared with it"
    exit 0
fi

cat >gen.um <<'UM'
# gen.um SEED COUNT: COUNT patterns, six subjects each, as lines of
# "pattern TAB groups TAB groups that must stay unset TAB subject".
import _random, qmx, sys
rnd = _random.Random(int(sys.argv[1]))
count = int(sys.argv[2])

def below(n):
    return int(rnd.random() * n)

def choose(items):
    return items[below(len(items))]

SINGLE = ['a', 'b', 'c', '1', '.', r'\w', r'\d', r'\W', '[ab]', '[^a]', '[a-c1]']
# Quantifiers by their least count: none, one, exactly two.
NONE = ['*', '?', '{0,3}']
ONCE = ['+', '{1,}', '{1,2}']
TWICE = ['{2}']

class Pattern:
    """ Each maker gives (text, whether it can match nothing). Where the
    two engines part, the maker keeps out of the way:
    - the other engine does not always undo what a group set on a path
      that failed when it goes back into a repetition (around the group,
      or before it), so a group that a later path may pass by (in a choice
      or a look-ahead) would be left stale: such a group is made
      non-capturing;
    - a group inside a negative look-around never takes part in a match,
      where the other engine may report one: it is not compared, and
      nothing refers to it;
    - repetitions of groups inside other repetitions, and repetitions
      whose body can match nothing with a least count below the most
      (after an empty pass one engine tries once more), get no
      quantifier. """
    def __init__(self):
        self.groups = 0
        self.referable = []
        self.loops = 0      # repetitions around the construct being made
        self.repeated = 0   # repetitions made before it
        self.choices = 0    # choices around it
        self.positive = 0   # positive look-arounds around it
        self.negative = 0   # negative look-arounds around it
        self.unset = []     # groups inside a negative look-around
    def choice(self, make, n):
        self.choices = self.choices + (n > 1)
        made = [make() for i in range(n)]
        self.choices = self.choices - (n > 1)
        return made
    def alt(self, depth):
        branches = self.choice(lambda: self.seq(depth), 1 + (below(3) == 0) * (1 + below(2)))
        return '|'.join([b[0] for b in branches]), max([b[1] for b in branches])
    def seq(self, depth):
        items = [self.item(depth) for i in range(1 + below(3))]
        return ''.join([i[0] for i in items]), min([i[1] for i in items])
    def group(self, body):
        if (self.choices or self.positive) and (self.loops or self.repeated):
            text, empty = body()
            return '(?:' + text + ')', empty
        self.groups = self.groups + 1
        n = self.groups
        if self.negative:
            self.unset.append(n)
        text, empty = body()
        if not self.negative:
            self.referable.append(n)
        return '(' + text + ')', empty
    def look(self, opener, body):
        negative = opener in ('(?!', '(?<!')
        self.negative = self.negative + negative
        self.positive = self.positive + (not negative)
        text = opener + body()[0] + ')'
        self.negative = self.negative - negative
        self.positive = self.positive - (not negative)
        return text, 1
    def fixed(self):
        # A look-behind's body, of fixed width.
        if below(4) == 0:
            return self.group(lambda: (choose(SINGLE), 0))
        return ''.join([choose(SINGLE) for i in range(1 + below(2))]), 0
    def quantifier(self, empty, groups):
        if groups and self.loops:
            return ''
        kinds = [TWICE, NONE]
        if not empty:
            kinds.append(ONCE)
        quant = choose(choose(kinds))
        if below(3) == 0:
            quant = quant + '?'
        self.repeated = self.repeated + 1
        return quant
    def item(self, depth):
        k = below(20)
        if 7 <= k < 13 and depth > 0:
            quantified = below(2) == 0
            self.loops = self.loops + quantified
            before = self.groups
            if k < 11:
                atom, empty = self.group(lambda: self.alt(depth - 1))
            else:
                text, empty = self.alt(depth - 1)
                atom = '(?:' + text + ')'
            self.loops = self.loops - quantified
            quant = quantified and self.quantifier(empty, self.groups > before) or ''
            return atom + quant, empty or quant[:1] in ('*', '?') or quant[:2] == '{0'
        if 13 <= k < 15 and depth > 0:
            return self.look(choose(['(?=', '(?!']), lambda: self.alt(depth - 1))
        if k == 15 and depth > 0:
            return self.look(choose(['(?<=', '(?<!']), self.fixed)
        if k == 16:
            return choose(['^', '$', r'\b', r'\B']), 1
        if k == 17 and self.referable:
            return '(?:\\%d)' % choose(self.referable), 1
        if k == 18 and self.referable and depth > 0:
            n = choose(self.referable)
            yes, no = self.choice(lambda: self.seq(depth - 1), 2)
            return '(?(%d)%s|%s)' % (n, yes[0], no[0]), 1
        quant = below(2) == 0 and self.quantifier(0, 0) or ''
        return choose(SINGLE) + quant, quant[:1] in ('*', '?') or quant[:2] == '{0'

made = 0
while made < count:
    p = Pattern()
    pattern = p.alt(3)[0]
    if not p.groups:
        continue
    groups = qmx.compile(pattern).groups
    made = made + 1
    unset = ','.join([str(n) for n in p.unset]) or '-'
    for i in range(6):
        subject = ''.join([choose('abc1 ') for j in range(1 + below(8))])
        print '%s\t%d\t%s\t%s' % (pattern, groups, unset, subject)
UM

cat >ours.um <<'UM'
# The spans of each case as ours.um and theirs.pl both print them: "none",
# or one "start,end" per group (0 first), "*" for a group that must stay
# unset (and is not compared).
import qmx, sys
for line in open(sys.argv[1]):
    pattern, groups, unset, subject = line[:-1].split('\t')
    unset = unset.split(',')
    m = qmx.search(pattern, subject)
    r = 'none'
    if m is not None:
        spans = []
        for g in range(int(groups) + 1):
            if str(g) not in unset:
                spans.append('%d,%d' % m.span(g))
            elif m.span(g) == (-1, -1):
                spans.append('*')
            else:
                spans.append('set %d,%d' % m.span(g))
        r = ' '.join(spans)
    print '%s\t%s\t%s' % (pattern, subject, r)
UM

cat >theirs.pl <<'PL'
while (<>) {
    chomp;
    my ($pattern, $groups, $unset, $subject) = split /\t/, $_, -1;
    my %unset = map { $_ => 1 } split /,/, $unset;
    my $r = 'none';
    # The optimiser of some versions misreads a look-ahead whose body can
    # start with nothing (it takes "(?=x*)\W" to need an "x"); a first
    # branch that always fails turns its guess of the first character off.
    if ($subject =~ /(?:(*FAIL)|$pattern)/) {
        $r = join ' ', map { $unset{$_} ? '*' : defined $-[$_] ? "$-[$_],$+[$_]" : '-1,-1' } 0 .. $groups;
    }
    print "$pattern\t$subject\t$r\n";
}
PL

run "$UM" gen.um 49 500
expect "patterns made" "0|" "$RC|$ERR"
printf '%s\n' "$OUT" >cases.txt
cases=$(wc -l <cases.txt)
[ "$cases" -eq 3000 ] || fail "3000 cases expected, $cases made"
run "$UM" ours.um cases.txt
expect "matched" "0|" "$RC|$ERR"
printf '%s\n' "$OUT" >ours.txt
perl theirs.pl cases.txt >theirs.txt || fail "perl could not run the patterns"
# Enough of the cases match with groups set for the comparison to say much.
set=$(awk -F'\t' '$3 != "none" && $3 ~ / [0-9]/' theirs.txt | wc -l)
[ "$set" -gt 300 ] || fail "only $set cases match with a group set"
differ=$(diff ours.txt theirs.txt | grep -c '^<')
expect "cases that differ from perl" "0" "$differ"
[ "$differ" -eq 0 ] || diff ours.txt theirs.txt | head -20

finish
