// Grammar generator: reads the grammar text, builds one deterministic
// automaton per nonterminal, the label list and the first sets, and writes
// the static grammar record (graminit.cpp), with every state's parser
// accelerator already built, and the nonterminal numbers (graminit.h).
//
// Usage: pgen GRAMMAR OUT.h OUT.cpp
//
// The generator fails (exit status 1, nothing written) when the grammar is
// malformed, left-recursive, not decidable by one token of look-ahead, or
// has a state or nonterminal index the parser's accelerators cannot encode.

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "token.h"

namespace {

// Work runs one way from main: read_rules turns each grammar line into tokens, Compiler turns one
// rule's tokens into a nondeterministic automaton, and make_dfa, simplify and to_dfa reduce it to
// the entry kept in dfas. The stages share the globals labels and dfas and refer to them by index:
// a label number is a position in labels, a nonterminal's type minus NT_OFFSET a position in dfas.
// Labels get types only after all rules are compiled; first sets need those types, and
// check_decidable and make_accel need the first sets. Output files are opened only after every
// grammar check has passed.
[[noreturn]] void fail(const std::string &msg) {
    fprintf(stderr, "pgen: %s\n", msg.c_str());
    exit(1);
}

// ---- Reading the grammar text ----

enum GTok { G_NAME, G_STRING, G_OP, G_END };

struct GToken {
    GTok kind;
    std::string text;
};

// The right side ends with a G_END token, which lets Compiler look at the current token without a
// bounds check.
struct Rule {
    std::string name;
    std::vector<GToken> rhs;
    int line;
};

// Each rule occupies exactly one line, since there is no continuation syntax. Blank and
// comment-only lines yield no tokens and are skipped, but they still count in lineno, so messages
// give the true line.
std::vector<Rule> read_rules(const char *path) {
    std::ifstream in(path);
    if (!in)
        fail(std::string("cannot open ") + path);
    std::vector<Rule> rules;
    std::string line;
    int lineno = 0;
    while (std::getline(in, line)) {
        lineno++;
        std::vector<GToken> toks;
        size_t i = 0;
        while (i < line.size()) {
            char c = line[i];
            // A '#' inside quotes never gets here, because the string branch below jumps past the
            // closing quote.
            if (c == '#')
                break;
            if (isspace((unsigned char)c)) {
                i++;
            } else if (isalpha((unsigned char)c) || c == '_') {
                size_t j = i;
                while (j < line.size() && (isalnum((unsigned char)line[j]) || line[j] == '_'))
                    j++;
                toks.push_back({G_NAME, line.substr(i, j - i)});
                i = j;
            } else if (c == '\'') {
                // There is no escape syntax, so a string cannot contain a single quote. The token
                // keeps both quotes, which translate_labels strips later.
                size_t j = line.find('\'', i + 1);
                if (j == std::string::npos)
                    fail("line " + std::to_string(lineno) + ": unterminated string");
                toks.push_back({G_STRING, line.substr(i, j - i + 1)});
                i = j + 1;
            } else if (std::string(":|()[]*+").find(c) != std::string::npos) {
                toks.push_back({G_OP, std::string(1, c)});
                i++;
            } else {
                fail("line " + std::to_string(lineno) + ": unexpected character");
            }
        }
        if (toks.empty())
            continue;
        // Three tokens is the minimum: the name, the colon and one item. A stray ':' further on
        // passes here and is refused when the rule is compiled.
        if (toks.size() < 3 || toks[0].kind != G_NAME || toks[1].kind != G_OP || toks[1].text != ":")
            fail("line " + std::to_string(lineno) + ": expected 'name: rule'");
        Rule r;
        r.name = toks[0].text;
        r.rhs.assign(toks.begin() + 2, toks.end());
        r.rhs.push_back({G_END, ""});
        r.line = lineno;
        rules.push_back(r);
    }
    return rules;
}

// ---- Labels ----
// Before translation a label is a grammar word: a name (nonterminal or
// token) or a quoted string (keyword or operator). Label 0 is EMPTY.

struct Label {
    bool is_string;
    std::string word;
    // Stays 0 until translate_labels sets it to a nonterminal number, to NAME for a keyword, or to
    // a token number.
    int type;
    std::string str;  // keyword text after translation
    // Set for keywords and for EMPTY; the other labels are written with nullptr as their text.
    bool has_str;
};

// Arcs, first-set bits and accelerator entries all use positions in this vector, so labels are
// only ever appended, never moved or removed.
std::vector<Label> labels;

// Returns the number of an equal label or appends a new one. The search starts at 1, so a grammar
// word spelled EMPTY cannot turn into label 0, which marks a move that consumes nothing.
int add_label(bool is_string, const std::string &word) {
    for (size_t i = 1; i < labels.size(); i++)
        if (labels[i].is_string == is_string && labels[i].word == word)
            return (int)i;
    labels.push_back({is_string, word, 0, std::string(), false});
    return (int)labels.size() - 1;
}

// ---- Nondeterministic automata ----

struct NArc {
    int label;  // 0 = EMPTY
    int to;
};

// States are named by index rather than by pointer, because the vector may move its elements
// whenever new_state grows it.
struct NFA {
    std::string name;
    std::vector<std::vector<NArc>> states;
    int start = 0, finish = 0;
    int new_state() {
        states.emplace_back();
        return (int)states.size() - 1;
    }
    void arc(int from, int to, int label) { states[from].push_back({label, to}); }
};

// Recursive descent over one rule, with pos as the cursor. Each parsing method returns in a and b
// the entry and exit state of the piece of automaton it built, and callers join pieces with EMPTY
// arcs.
struct Compiler {
    NFA &nf;
    const Rule &rule;
    size_t pos = 0;

    const GToken &peek() const { return rule.rhs[pos]; }
    bool at_op(const char *op) const { return peek().kind == G_OP && peek().text == op; }
    [[noreturn]] void error(const std::string &what) const {
        fail("line " + std::to_string(rule.line) + " (" + rule.name + "): " + what);
    }

    // rhs: alt ('|' alt)*
    void rhs(int &a, int &b) {
        alt(a, b);
        // A single alternative is returned as it is, without the extra states.
        if (!at_op("|"))
            return;
        // Several alternatives get a shared entry and exit. For "x | y", x has states 0 and 1, the
        // shared pair is 2 and 3, and y has 4 and 5; EMPTY arcs 2-0, 1-3, 2-4 and 5-3 join them.
        int sa = nf.new_state(), sb = nf.new_state();
        nf.arc(sa, a, 0);
        nf.arc(b, sb, 0);
        while (at_op("|")) {
            pos++;
            int aa, bb;
            alt(aa, bb);
            nf.arc(sa, aa, 0);
            nf.arc(bb, sb, 0);
        }
        a = sa;
        b = sb;
    }

    bool starts_item() const {
        const GToken &t = peek();
        return t.kind == G_NAME || t.kind == G_STRING || (t.kind == G_OP && (t.text == "(" || t.text == "["));
    }

    // alt: item+
    void alt(int &a, int &b) {
        // An alternative cannot be empty, so "x |" fails here. Optional parts have to be written
        // with brackets or '*'.
        if (!starts_item())
            error("expected an item");
        item(a, b);
        while (starts_item()) {
            int aa, bb;
            item(aa, bb);
            // Sequencing: the exit so far leads to the next item's entry, then the exit moves on
            // while the entry a stays.
            nf.arc(b, aa, 0);
            b = bb;
        }
    }

    // item: '[' rhs ']' | atom ['+' | '*']
    void item(int &a, int &b) {
        if (at_op("[")) {
            pos++;
            a = nf.new_state();
            b = nf.new_state();
            // This EMPTY arc past the contents is what makes them optional.
            nf.arc(a, b, 0);
            int aa, bb;
            rhs(aa, bb);
            if (!at_op("]"))
                error("expected ']'");
            pos++;
            nf.arc(a, aa, 0);
            nf.arc(bb, b, 0);
            // Returning here means a bracketed item takes no '+' or '*'; such a sign is left over
            // and the caller reports it.
            return;
        }
        atom(a, b);
        if (at_op("+")) {
            pos++;
            // The arc back allows repeats, while the exit stays behind the atom, so at least one
            // pass is required.
            nf.arc(b, a, 0);
        } else if (at_op("*")) {
            pos++;
            nf.arc(b, a, 0);
            // Making the entry the exit as well accepts zero passes, and the arc back returns here
            // after each one.
            b = a;
        }
    }

    // atom: '(' rhs ')' | NAME | STRING
    void atom(int &a, int &b) {
        if (at_op("(")) {
            pos++;
            rhs(a, b);
            if (!at_op(")"))
                error("expected ')'");
            pos++;
            return;
        }
        const GToken &t = peek();
        if (t.kind != G_NAME && t.kind != G_STRING)
            error("expected a name or a string");
        // The word may name a rule that comes later in the grammar; what it stands for is settled
        // only in translate_labels.
        int lbl = add_label(t.kind == G_STRING, t.text);
        pos++;
        a = nf.new_state();
        b = nf.new_state();
        nf.arc(a, b, lbl);
    }
};

// ---- Deterministic automata ----

struct DState {
    // The automaton states this one stands for. make_dfa recognizes a state it has already built
    // by comparing these sets.
    std::set<int> nstates;
    bool final = false;
    std::vector<std::pair<int, int>> arcs;  // (label, target)
    // Merged states are marked, not erased, so the indices in arcs stay valid until to_dfa
    // renumbers them.
    bool deleted = false;
};

// Adds s and everything reachable from it by EMPTY arcs. Stopping at a state already present ends
// the recursion on the cycles that '+' and '*' create, and lets repeated calls build a union in
// the same set.
void closure(const NFA &nf, std::set<int> &set, int s) {
    if (!set.insert(s).second)
        return;
    for (const NArc &a : nf.states[s])
        if (a.label == 0)
            closure(nf, set, a.to);
}

std::vector<DState> make_dfa(const NFA &nf) {
    std::vector<DState> ds;
    DState start;
    closure(nf, start.nstates, nf.start);
    ds.push_back(start);
    // Subset construction with ds as its own work list: states appended below are visited later by
    // this same loop, which ends when no new set turns up.
    for (size_t i = 0; i < ds.size(); i++) {
        // Gather the targets of each label, in the order labels first occur.
        std::vector<std::pair<int, std::set<int>>> moves;
        for (int ns : ds[i].nstates) {
            for (const NArc &a : nf.states[ns]) {
                if (a.label == 0)
                    continue;
                size_t k = 0;
                while (k < moves.size() && moves[k].first != a.label)
                    k++;
                if (k == moves.size())
                    moves.push_back({a.label, {}});
                closure(nf, moves[k].second, a.to);
            }
        }
        for (auto &mv : moves) {
            size_t t = 0;
            // Every set is already closed over EMPTY arcs, so equal sets mean the same state.
            // Without this reuse a repeating rule would add states forever.
            while (t < ds.size() && ds[t].nstates != mv.second)
                t++;
            if (t == ds.size()) {
                DState d;
                d.nstates = mv.second;
                ds.push_back(d);
            }
            // ds[i] is indexed afresh because the push_back above may have moved the elements; a
            // reference held across it would dangle.
            ds[i].arcs.push_back({mv.first, (int)t});
        }
    }
    for (DState &d : ds)
        d.final = d.nstates.count(nf.finish) != 0;
    return ds;
}

// Merges states with the same finality and the same arcs until none are
// left to merge.
void simplify(std::vector<DState> &ds) {
    bool changed = true;
    // Redirecting arcs can make two further states equal, so passes repeat until one changes
    // nothing.
    while (changed) {
        changed = false;
        // A state merges only into one with a lower index, so state 0 survives and remains the
        // start state, which calc_first relies on.
        for (size_t i = 1; i < ds.size(); i++) {
            if (ds[i].deleted)
                continue;
            for (size_t j = 0; j < i; j++) {
                // Arcs are compared in order, so states with the same arcs in a different order
                // stay separate. For the rule "x*" both states are final with the single arc (x,
                // 1); they merge and the arc then loops on state 0.
                if (ds[j].deleted || ds[i].final != ds[j].final || ds[i].arcs != ds[j].arcs)
                    continue;
                ds[i].deleted = true;
                for (DState &d : ds)
                    for (auto &a : d.arcs)
                        if (a.second == (int)i)
                            a.second = (int)j;
                changed = true;
                break;
            }
        }
    }
}

struct Dfa {
    int type;
    std::string name;
    std::vector<std::vector<std::pair<int, int>>> states;  // arcs incl. EMPTY for final states
    // One bit per label number: label n is bit n & 7 of byte n >> 3. Only terminal labels are ever
    // set.
    std::vector<unsigned char> first;
    int first_state = 0;  // 0 not computed, 1 computing, 2 done
};

// main appends in rule order, the order in which it numbers the nonterminals, which is why type -
// NT_OFFSET finds the right entry.
std::vector<Dfa> dfas;

Dfa to_dfa(const std::string &name, int type, std::vector<DState> &ds) {
    // Closes the gaps left by merged states: with state 1 of three deleted, renum is 0, -1, 1. No
    // arc picks up the -1, since simplify redirected all arcs away from deleted states.
    std::vector<int> renum(ds.size(), -1);
    int n = 0;
    for (size_t i = 0; i < ds.size(); i++)
        if (!ds[i].deleted)
            renum[i] = n++;
    Dfa d;
    d.type = type;
    d.name = name;
    for (size_t i = 0; i < ds.size(); i++) {
        if (ds[i].deleted)
            continue;
        std::vector<std::pair<int, int>> arcs;
        for (auto &a : ds[i].arcs)
            arcs.push_back({a.first, renum[a.second]});
        // Finality is kept only as this EMPTY arc to the state itself. calc_first uses it to
        // detect a rule that can be empty, and make_accel turns it into accept.
        if (ds[i].final)
            arcs.push_back({0, renum[i]});
        d.states.push_back(arcs);
    }
    return d;
}

void translate_labels(const std::map<std::string, int> &nonterminals) {
    labels[0].type = 0;
    labels[0].str = "EMPTY";
    labels[0].has_str = true;
    for (size_t i = 1; i < labels.size(); i++) {
        Label &lb = labels[i];
        if (!lb.is_string) {
            // Rule names are tried before token names, so a rule hides a token of the same name.
            auto nt = nonterminals.find(lb.word);
            if (nt != nonterminals.end()) {
                lb.type = nt->second;
                continue;
            }
            int t = 0;
            while (t < N_TOKENS && lb.word != _UmParser_TokenNames[t])
                t++;
            if (t == N_TOKENS)
                fail("unknown name " + lb.word);
            lb.type = t;
            continue;
        }
        std::string w = lb.word.substr(1, lb.word.size() - 2);
        if (w.empty())
            fail("empty string in the grammar");
        // A quoted string that begins with a letter is a keyword: it shares the type NAME and is
        // told apart by its text.
        if (isalpha((unsigned char)w[0])) {
            lb.type = NAME;
            lb.str = w;
            lb.has_str = true;
            continue;
        }
        int t = OP;
        if (w.size() == 1)
            t = UmToken_OneChar(w[0]);
        else if (w.size() == 2)
            t = UmToken_TwoChars(w[0], w[1]);
        else if (w.size() == 3)
            t = UmToken_ThreeChars(w[0], w[1], w[2]);
        // Strings longer than three characters keep the initial OP and are refused here along with
        // those whose lookup yields OP.
        if (t == OP)
            fail("unknown operator " + lb.word);
        lb.type = t;
    }
}

// Computes the labels that can begin the nonterminal, depth first, and keeps the result so each
// rule is worked out once. Looking at the arcs of state 0 is enough because no rule may be empty.
void calc_first(Dfa &d) {
    if (d.first_state == 2)
        return;
    // Coming back to a rule still being computed means it can reach itself before consuming a
    // token, as with "a: b X" and "b: a Y".
    if (d.first_state == 1)
        fail("left-recursion below " + d.name);
    d.first_state = 1;
    std::vector<unsigned char> set((labels.size() + 7) / 8, 0);
    for (auto &a : d.states[0]) {
        int type = labels[a.first].type;
        if (a.first == 0)
            fail(d.name + " can be empty");
        if (ISNONTERMINAL(type)) {
            Dfa &sub = dfas[type - NT_OFFSET];
            calc_first(sub);
            for (size_t k = 0; k < set.size(); k++)
                set[k] |= sub.first[k];
        } else {
            // Label 10, for example, sets bit 2 of byte 1.
            set[a.first >> 3] |= (unsigned char)(1 << (a.first & 7));
        }
    }
    d.first = set;
    d.first_state = 2;
}

bool in_first(const Dfa &d, int lbl) { return (d.first[lbl >> 3] >> (lbl & 7)) & 1; }

// The same decision table the parser builds at run time: every label of a
// state must lead to one action only.
void check_decidable() {
    for (const Dfa &d : dfas) {
        for (size_t s = 0; s < d.states.size(); s++) {
            // For each label, the number of the arc that claimed it in this state, or -1. A
            // nonterminal arc claims its whole first set, so it clashes with another arc on any
            // label that set contains.
            std::vector<int> owner(labels.size(), -1);
            auto claim = [&](int lbl, int arc) {
                if (owner[lbl] != -1 && owner[lbl] != arc)
                    fail("ambiguity in " + d.name + " state " + std::to_string(s) + " on label " +
                         std::to_string(lbl));
                owner[lbl] = arc;
            };
            for (size_t k = 0; k < d.states[s].size(); k++) {
                auto [lbl, to] = d.states[s][k];
                // make_accel stores the next state below bit 7, so 127 is the highest it can hold.
                if (to >= 128)
                    fail("too many states in " + d.name);
                if (lbl == 0)
                    continue;
                int type = labels[lbl].type;
                if (ISNONTERMINAL(type)) {
                    // With index and state both at most 127, the largest entry is 127 << 8 | 0x80
                    // | 127, or 32767, so no entry can be mistaken for -1.
                    if (type - NT_OFFSET >= 128)
                        fail("too high nonterminal number for " + d.name);
                    const Dfa &sub = dfas[type - NT_OFFSET];
                    for (size_t l = 0; l < labels.size(); l++)
                        if (in_first(sub, (int)l))
                            claim((int)l, (int)k);
                } else {
                    claim(lbl, (int)k);
                }
            }
        }
    }
}

// The text is copied without escaping, so it must hold no double quote or backslash.
std::string c_string(const std::string &s) { return "\"" + s + "\""; }

// The accelerator of one state, as the parser would build it at run time:
// for every label the action (-1 none, a next state to shift to, or next
// state | 0x80 | nonterminal index << 8 to push that nonterminal), trimmed
// of the -1 entries at both ends. check_decidable has already refused
// every state that the encoding cannot hold.
struct Accel {
    // The labels covered are lower up to but not including upper, and the action for label n is
    // entries[n - lower]. Both stay 0 when the state has no action.
    int lower = 0, upper = 0;
    bool accept = false;
    std::vector<int> entries;
};

Accel make_accel(const std::vector<std::pair<int, int>> &arcs) {
    Accel acc;
    std::vector<int> all(labels.size(), -1);
    for (auto [lbl, to] : arcs) {
        int type = labels[lbl].type;
        if (lbl == 0) {
            acc.accept = true;
        } else if (ISNONTERMINAL(type)) {
            const Dfa &sub = dfas[type - NT_OFFSET];
            for (size_t l = 0; l < labels.size(); l++)
                if (in_first(sub, (int)l))
                    all[l] = to | (1 << 7) | ((type - NT_OFFSET) << 8);
        } else {
            all[lbl] = to;
        }
    }
    int hi = (int)all.size();
    // For -1, -1, 4, -1, 7, -1 this gives hi = 5 and lo = 2, leaving 4, -1, 7: gaps between
    // actions are kept so that positions still follow label numbers.
    while (hi > 0 && all[hi - 1] == -1)
        hi--;
    int lo = 0;
    while (lo < hi && all[lo] == -1)
        lo++;
    // False for a state whose only arc is EMPTY. Its entries stay empty and write_files emits
    // nullptr for it.
    if (lo < hi) {
        acc.lower = lo;
        acc.upper = hi;
        acc.entries.assign(all.begin() + lo, all.begin() + hi);
    }
    return acc;
}

void write_files(const char *hpath, const char *cpath) {
    std::ostringstream h;
    // An enumeration rather than macros, so that the short rule names
    // (test, term, atom ...) cannot rewrite other code's identifiers.
    h << "/* Nonterminal numbers of the grammar; generated by tools/pgen. */\n"
         "#ifndef UM_GRAMINIT_H\n#define UM_GRAMINIT_H\n\nenum UmNonterminal {\n";
    for (const Dfa &d : dfas)
        h << "    " << d.name << " = " << d.type << ",\n";
    h << "};\n\n#endif /* UM_GRAMINIT_H */\n";

    // Every state's accelerator, all in one pool: the parser finds them
    // ready (g_accel set), and the run-time builder knows by the pool's
    // bounds which accelerators it must not free.
    std::vector<std::vector<Accel>> accels(dfas.size());
    std::vector<std::vector<size_t>> offsets(dfas.size());
    std::vector<int> pool;
    for (size_t i = 0; i < dfas.size(); i++) {
        for (const auto &arcs : dfas[i].states) {
            accels[i].push_back(make_accel(arcs));
            // Taken before the insertion, so it is the position of this state's first entry in the
            // pool.
            offsets[i].push_back(pool.size());
            pool.insert(pool.end(), accels[i].back().entries.begin(), accels[i].back().entries.end());
        }
    }

    std::ostringstream c;
    // The extern declarations come before the definitions because a const object at namespace
    // scope would otherwise be local to the generated file.
    c << "/* The grammar record of the parser; generated by tools/pgen. */\n"
         "#include \"grammar.h\"\n\n"
         "extern \"C\" {\nextern int _UmParser_AccelPool[];\nextern const int _UmParser_AccelPoolSize;\n"
         "int _UmParser_AccelPool[" << pool.size() << "] = {";
    for (size_t k = 0; k < pool.size(); k++)
        c << (k == 0 ? "\n    " : k % 16 ? ", " : ",\n    ") << pool[k];
    c << "\n};\nconst int _UmParser_AccelPoolSize = " << pool.size() << ";\n}\n\n";
    // The arrays of each automaton are written before the dfas table that points to them. Numbers
    // in their names, such as arcs_2_0, are the rule's index and then the state's.
    for (size_t i = 0; i < dfas.size(); i++) {
        const Dfa &d = dfas[i];
        for (size_t s = 0; s < d.states.size(); s++) {
            c << "static const UmArc arcs_" << i << "_" << s << "[" << d.states[s].size() << "] = {";
            for (size_t k = 0; k < d.states[s].size(); k++)
                c << (k ? ", " : "") << "{" << d.states[s][k].first << ", " << d.states[s][k].second
                  << "}";
            c << "};\n";
        }
        c << "static UmDFAState states_" << i << "[" << d.states.size() << "] = {\n";
        for (size_t s = 0; s < d.states.size(); s++) {
            const Accel &a = accels[i][s];
            // The initializers are positional, so this order has to follow the member order of
            // UmDFAState.
            c << "    {" << d.states[s].size() << ", arcs_" << i << "_" << s << ", " << a.lower << ", " << a.upper
              << ", ";
            if (a.entries.empty())
                c << "nullptr";
            else
                c << "_UmParser_AccelPool + " << offsets[i][s];
            c << ", " << (a.accept ? 1 : 0) << "},\n";
        }
        c << "};\n";
        c << "static const UmBitsetByte first_" << i << "[" << d.first.size() << "] = {";
        for (size_t k = 0; k < d.first.size(); k++)
            c << (k ? ", " : "") << (int)d.first[k];
        c << "};\n";
    }
    c << "\nstatic UmDFA dfas[" << dfas.size() << "] = {\n";
    for (size_t i = 0; i < dfas.size(); i++)
        c << "    {" << dfas[i].type << ", " << c_string(dfas[i].name) << ", 0, " << dfas[i].states.size()
          << ", states_" << i << ", first_" << i << "},\n";
    c << "};\n\nstatic const UmLabel labels[" << labels.size() << "] = {\n";
    for (const Label &lb : labels)
        c << "    {" << lb.type << ", " << (lb.has_str ? c_string(lb.str) : "nullptr") << "},\n";
    // NT_OFFSET is the number main gives the first rule, so which rule stands first in the grammar
    // affects this record.
    c << "};\n\nextern \"C\" {\nUmGrammar _UmParser_Grammar = {" << dfas.size() << ", dfas, {"
      << labels.size() << ", labels}, " << NT_OFFSET << ", 1};\n}\n";

    std::ofstream hf(hpath), cf(cpath);
    if (!hf || !cf)
        fail("cannot write the output files");
    hf << h.str();
    cf << c.str();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: pgen GRAMMAR OUT.h OUT.cpp\n");
        return 2;
    }
    std::vector<Rule> rules = read_rules(argv[1]);
    std::map<std::string, int> nonterminals;
    for (size_t i = 0; i < rules.size(); i++) {
        // emplace refuses a name already in the map, which is how a second definition is noticed.
        if (!nonterminals.emplace(rules[i].name, NT_OFFSET + (int)i).second)
            fail("rule " + rules[i].name + " defined twice");
    }
    // Must come before any add_label call so that EMPTY gets number 0.
    labels.push_back({false, "EMPTY", 0, std::string(), false});
    for (const Rule &r : rules) {
        // Gives each rule a label even when no other rule refers to it.
        add_label(false, r.name);
        NFA nf;
        nf.name = r.name;
        Compiler comp{nf, r};
        int a, b;
        comp.rhs(a, b);
        // rhs stops at the first token it cannot use, so anything but G_END here, such as an
        // unmatched ')', is an error.
        if (comp.peek().kind != G_END)
            comp.error("junk after the rule");
        nf.start = a;
        nf.finish = b;
        std::vector<DState> ds = make_dfa(nf);
        simplify(ds);
        dfas.push_back(to_dfa(r.name, nonterminals[r.name], ds));
    }
    // Has to wait until all rules are compiled, since each may have added labels; the size of the
    // first sets also depends on the final count.
    translate_labels(nonterminals);
    // The order of the calls does not matter, because calc_first computes the rules it depends on
    // first.
    for (Dfa &d : dfas)
        calc_first(d);
    check_decidable();
    write_files(argv[2], argv[3]);
    return 0;
}
