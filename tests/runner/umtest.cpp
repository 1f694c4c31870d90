// Runs one .um test script and checks its annotations.
//
//   stmt            # expect: TEXT        one line of standard output, in order
//   # expect-error: TEXT                  the last line of standard error
//   # expect-exit: N                      the exit status (default 0, or 1
//                                         when an expect-error is given)
//   # options: -O -t                      interpreter options before the script
//   # args: a b                           arguments after the script
//
// Without an expect-error line, standard error must be empty.
// Usage: umtest [--traced] INTERPRETER SCRIPT (--traced: see kTracedRun)

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string rtrim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.pop_back();
    return s;
}

std::string ltrim(std::string s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        i++;
    return s.substr(i);
}

std::vector<std::string> split_words(const std::string &s) {
    std::istringstream in(s);
    std::vector<std::string> out;
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

std::vector<std::string> split_lines(const std::string &s) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == '\n') {
            out.push_back(rtrim(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        out.push_back(rtrim(cur));
    return out;
}

struct Expectations {
    std::vector<std::string> stdout_lines;
    std::vector<int> stdout_source_lines;
    bool has_error = false;
    std::string error_line;
    bool has_exit = false;
    int exit_status = 0;
    std::vector<std::string> options;
    std::vector<std::string> args;
};

// Finds "# KEY:" in a line and returns the text after it.
bool annotation(const std::string &line, const char *key, std::string &value) {
    std::string marker = std::string("# ") + key + ":";
    size_t pos = line.find(marker);
    if (pos == std::string::npos)
        return false;
    value = rtrim(line.substr(pos + marker.size()));
    if (!value.empty() && value[0] == ' ')
        value.erase(0, 1);
    return true;
}

Expectations read_expectations(const char *path) {
    Expectations e;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    int lineno = 0;
    while (std::getline(in, line)) {
        lineno++;
        std::string v;
        if (annotation(line, "expect", v)) {
            e.stdout_lines.push_back(v);
            e.stdout_source_lines.push_back(lineno);
        } else if (annotation(line, "expect-error", v)) {
            e.has_error = true;
            e.error_line = v;
        } else if (annotation(line, "expect-exit", v)) {
            e.has_exit = true;
            e.exit_status = std::atoi(ltrim(v).c_str());
        } else if (annotation(line, "options", v)) {
            for (auto &w : split_words(v))
                e.options.push_back(w);
        } else if (annotation(line, "args", v)) {
            for (auto &w : split_words(v))
                e.args.push_back(w);
        }
    }
    if (!e.has_exit)
        e.exit_status = e.has_error ? 1 : 0;
    return e;
}

// The AddressSanitizer runtime notes once per process that it cannot follow
// the thread library's context switches, and (in three lines) that it does
// not know the stack of such a thread that ends the process, as a forked
// child of one does; those notices are not the program's output.
bool is_sanitizer_notice(const std::string &line) {
    static const char *const notices[] = {
        "WARNING: ASan doesn't fully support makecontext/swapcontext",
        "WARNING: ASan is ignoring requested __asan_handle_no_return: stack type: ",
    };
    for (const char *notice : notices)
        if (line.find(notice) != std::string::npos)
            return true;
    return line == "False positive error reports may follow" ||
           line == "For details see https://github.com/google/sanitizers/issues/189";
}

// Runs argv, collecting both output streams; returns the wait status.
int run(std::vector<std::string> &argv, std::string &out, std::string &err) {
    int po[2], pe[2];
    if (pipe(po) != 0 || pipe(pe) != 0) {
        perror("pipe");
        exit(2);
    }
    pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        exit(2);
    }
    if (pid == 0) {
        dup2(po[1], 1);
        dup2(pe[1], 2);
        close(po[0]);
        close(pe[0]);
        close(po[1]);
        close(pe[1]);
        std::vector<char *> cargv;
        for (auto &a : argv)
            cargv.push_back(const_cast<char *>(a.c_str()));
        cargv.push_back(nullptr);
        execv(cargv[0], cargv.data());
        perror("execv");
        _exit(127);
    }
    close(po[1]);
    close(pe[1]);
    struct pollfd fds[2] = {{po[0], POLLIN, 0}, {pe[0], POLLIN, 0}};
    int open_fds = 2;
    char buf[65536];
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            perror("poll");
            exit(2);
        }
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                open_fds--;
            } else {
                (i == 0 ? out : err).append(buf, n);
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// With --traced the script runs under a trace function that does nothing
// but ask for every event of every frame, so that each line copies the
// frame's variables into its locals and back: a program must compute the
// same under a tracer or a debugger. The command (given with -c before the
// script's path and arguments) leaves __main__, sys.argv and sys.path as a
// direct run of the script would, apart from its own frame below the
// script's.
const char kTracedRun[] =
    "def run():\n"
    "    import sys\n"
    "    def trace(frame, event, arg):\n"
    "        return trace\n"
    "    script = sys.argv[1]\n"
    "    del sys.argv[0]\n"
    "    cut = max(script.rfind('/'), script.rfind('\\\\'))\n"
    "    sys.path[0] = cut >= 0 and script[:cut] or ''\n"
    "    g = globals()\n"
    "    del g['run']\n"
    "    g['__file__'] = script\n"
    "    sys.settrace(trace)\n"
    "    execfile(script, g)\n"
    "run()\n";

}  // namespace

int main(int argc, char **argv) {
    bool traced = argc == 4 && std::strcmp(argv[1], "--traced") == 0;
    if (traced) {
        argv++;
        argc--;
    }
    if (argc != 3) {
        fprintf(stderr, "usage: umtest [--traced] INTERPRETER SCRIPT\n");
        return 2;
    }
    Expectations e = read_expectations(argv[2]);
    std::vector<std::string> cmd = {argv[1]};
    for (auto &o : e.options)
        cmd.push_back(o);
    if (traced) {
        cmd.push_back("-c");
        cmd.push_back(kTracedRun);
    }
    cmd.push_back(argv[2]);
    for (auto &a : e.args)
        cmd.push_back(a);

    std::string out, err;
    int status = run(cmd, out, err);
    bool ok = true;

    std::vector<std::string> got = split_lines(out);
    size_t n = std::max(got.size(), e.stdout_lines.size());
    for (size_t i = 0; i < n; i++) {
        const std::string *want = i < e.stdout_lines.size() ? &e.stdout_lines[i] : nullptr;
        const std::string *have = i < got.size() ? &got[i] : nullptr;
        if (want && have && rtrim(*want) == *have)
            continue;
        ok = false;
        if (want)
            fprintf(stderr, "line %d: expected: %s\n", e.stdout_source_lines[i], want->c_str());
        else
            fprintf(stderr, "unexpected output line %zu\n", i + 1);
        fprintf(stderr, "        got:      %s\n", have ? have->c_str() : "(end of output)");
        break;
    }

    std::vector<std::string> err_lines;
    for (auto &line : split_lines(err))
        if (!is_sanitizer_notice(line))
            err_lines.push_back(line);
    while (!err_lines.empty() && err_lines.back().empty())
        err_lines.pop_back();
    if (e.has_error) {
        std::string last = err_lines.empty() ? "(no standard error)" : err_lines.back();
        if (last != rtrim(e.error_line)) {
            ok = false;
            fprintf(stderr, "expected error: %s\n           got: %s\n", e.error_line.c_str(), last.c_str());
        }
    } else if (!err_lines.empty()) {
        ok = false;
        fprintf(stderr, "unexpected standard error output\n");
    }

    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (code != e.exit_status) {
        ok = false;
        fprintf(stderr, "expected exit status %d, got %d\n", e.exit_status, code);
    }
    if (!ok) {
        fprintf(stderr, "--- standard output ---\n%s", out.c_str());
        fprintf(stderr, "--- standard error ---\n%s", err.c_str());
    }
    return ok ? 0 : 1;
}
