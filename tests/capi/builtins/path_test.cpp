// The module search path, the prefix and the program's full path, each
// computed in a child process from its own environment and program name;
// and the platform's path helpers.
#include "builtins_support.h"
#include "umpath.h"

#include <fcntl.h>
#include <ftw.h>
#include <functional>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs fn in a child process and returns what it returned ("<child
// failed>" when the child did not finish).
std::string in_child(const std::function<std::string()> &fn) {
    int fds[2];
    if (pipe(fds) != 0)
        return "<pipe failed>";
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string out = fn();
        ssize_t w = write(fds[1], out.data(), out.size());
        _exit(w == (ssize_t)out.size() ? 0 : 1);
    }
    close(fds[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, (size_t)n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "<child failed>";
    return out;
}

struct PathSetup {
    const char *program;    // the program name, as the driver would set it
    const char *home;       // UMBRIXHOME, or null to unset it
    const char *envpath;    // UMBRIXPATH, or null to unset it
    const char *path = nullptr;  // PATH, or null to unset it
    int ignore_env = 0;
    int optimize = 0;
    const char *cwd = nullptr;   // working directory, or null for an empty one
};

// "search path|prefix|program full path" as computed under the setup.
std::string compute(const PathSetup &s) {
    return in_child([&] {
        auto set = [](const char *name, const char *v) {
            if (v != nullptr)
                setenv(name, v, 1);
            else
                unsetenv(name);
        };
        set("UMBRIXHOME", s.home);
        set("UMBRIXPATH", s.envpath);
        set("PATH", s.path);
        // Relative entries are looked up from the working directory: an
        // empty one unless the test names one.
        char empty[] = "/tmp/umcwdXXXXXX";
        const char *cwd = s.cwd != nullptr ? s.cwd : mkdtemp(empty);
        if (cwd == nullptr || chdir(cwd) != 0)
            return std::string("<no working directory>");
        Um_IgnoreEnvironmentFlag = s.ignore_env;
        Um_OptimizeFlag = s.optimize;
        Um_SetProgramName(strdup(s.program));
        _UmPath_Reset();
        std::string r = Um_GetPath();
        r += "|";
        r += Um_GetPrefix();
        r += "|";
        r += Um_GetProgramFullPath();
        if (Um_GetExecPrefix() != Um_GetPrefix())
            r += "|exec prefix differs";
        if (s.cwd == nullptr)
            rmdir(cwd);
        return r;
    });
}

// A temporary directory tree, removed with its files at the end.
class Tree {
public:
    Tree() {
        char tmpl[] = "/tmp/umpathXXXXXX";
        root_ = mkdtemp(tmpl);
    }
    ~Tree() {
        nftw(root_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }
    const std::string &root() const { return root_; }
    // Creates the file (and its directories) under the root.
    void file(const std::string &rel) {
        std::string path = root_;
        size_t start = 0;
        for (;;) {
            size_t slash = rel.find('/', start);
            if (slash == std::string::npos)
                break;
            path = root_ + "/" + rel.substr(0, slash);
            mkdir(path.c_str(), 0700);
            start = slash + 1;
        }
        int fd = open((root_ + "/" + rel).c_str(), O_CREAT | O_WRONLY, 0600);
        if (fd >= 0)
            close(fd);
    }
    void dir(const std::string &rel) { file(rel + "/.keep"); }

private:
    static int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
        return remove(path);
    }
    std::string root_;
};

TEST(SearchPath, HomeGivesTheLibraryAndThePrefix) {
    Tree t;
    std::string home = t.root() + "/home";
    t.dir("home");
    // The prefix is the home even when it holds no library.
    EXPECT_EQ(compute({"/opt/um/bin/umbrix", home.c_str(), nullptr}),
              home + "/lib;/opt/um/bin|" + home + "|/opt/um/bin/umbrix");
    // UMBRIXPATH comes first; an empty one contributes nothing.
    EXPECT_EQ(compute({"/opt/um/bin/umbrix", home.c_str(), "a;b\\c"}),
              "a;b\\c;" + home + "/lib;/opt/um/bin|" + home + "|/opt/um/bin/umbrix");
    EXPECT_EQ(compute({"/opt/um/bin/umbrix", home.c_str(), ""}),
              home + "/lib;/opt/um/bin|" + home + "|/opt/um/bin/umbrix");
}

TEST(SearchPath, LandmarkAboveTheProgramsDirectory) {
    Tree t;
    t.file("lib/os.um");
    t.dir("bin/sub");
    std::string r = t.root();
    EXPECT_EQ(compute({(r + "/bin/sub/umbrix").c_str(), nullptr, nullptr}),
              r + "/lib;" + r + "/bin/sub|" + r + "|" + r + "/bin/sub/umbrix");
    // Next to the program counts as well.
    EXPECT_EQ(compute({(r + "/umbrix").c_str(), nullptr, "x"}),
              "x;" + r + "/lib;" + r + "|" + r + "|" + r + "/umbrix");
}

TEST(SearchPath, BackslashesSeparateDirectories) {
    Tree t;
    t.file("lib/os.um");
    std::string dos = t.root();
    for (char &c : dos)
        if (c == '/')
            c = '\\';
    EXPECT_EQ(compute({(dos + "\\bin\\umbrix").c_str(), nullptr, nullptr}),
              dos + "/lib;" + dos + "\\bin|" + dos + "|" + dos + "\\bin\\umbrix");
    // Mixed separators: the last one of either kind ends the directory.
    EXPECT_EQ(compute({(t.root() + "/bin\\umbrix").c_str(), nullptr, nullptr}),
              t.root() + "/lib;" + t.root() + "/bin|" + t.root() + "|" + t.root() + "/bin\\umbrix");
}

TEST(SearchPath, CompiledLandmarkIsFoundToo) {
    Tree c;
    c.file("lib/os.umc");
    std::string prog = c.root() + "/bin/umbrix";
    EXPECT_EQ(compute({prog.c_str(), nullptr, nullptr}),
              c.root() + "/lib;" + c.root() + "/bin|" + c.root() + "|" + prog);
    // Optimising looks for the optimised form instead.
    PathSetup opt{prog.c_str(), nullptr, nullptr};
    opt.optimize = 1;
    EXPECT_EQ(compute(opt), "./lib;" + c.root() + "/bin||" + prog);
    Tree o;
    o.file("lib/os.umo");
    std::string oprog = o.root() + "/bin/umbrix";
    PathSetup opt2{oprog.c_str(), nullptr, nullptr};
    opt2.optimize = 1;
    EXPECT_EQ(compute(opt2), o.root() + "/lib;" + o.root() + "/bin|" + o.root() + "|" + oprog);
}

TEST(SearchPath, WithoutHomeOrLibraryTheDefaultStays) {
    Tree t;
    std::string prog = t.root() + "/bin/umbrix";
    EXPECT_EQ(compute({prog.c_str(), nullptr, nullptr}), "./lib;" + t.root() + "/bin||" + prog);
    // An empty UMBRIXHOME counts as none.
    EXPECT_EQ(compute({prog.c_str(), "", nullptr}), "./lib;" + t.root() + "/bin||" + prog);
    // A library above one of the UMBRIXPATH entries still gives the prefix.
    t.file("other/lib/os.um");
    std::string entry = t.root() + "/other/site";
    EXPECT_EQ(compute({prog.c_str(), nullptr, entry.c_str()}),
              entry + ";./lib;" + t.root() + "/bin|" + t.root() + "/other|" + prog);
}

TEST(SearchPath, LibraryInTheWorkingDirectory) {
    // The program is not found, so the search starts from the working
    // directory; the library found there is "./lib", not the root's "/lib".
    Tree t;
    t.file("lib/os.um");
    PathSetup s{"umbrix", nullptr, nullptr};
    s.cwd = t.root().c_str();
    EXPECT_EQ(compute(s), "./lib;||");
    // A relative program directory is searched from the working directory.
    t.dir("bin");
    PathSetup r{"bin/umbrix", nullptr, nullptr};
    r.cwd = t.root().c_str();
    EXPECT_EQ(compute(r), "./lib;bin||bin/umbrix");
}

TEST(SearchPath, IgnoringTheEnvironment) {
    Tree t;
    PathSetup s{"/opt/um/bin/umbrix", "/somewhere", "a;b"};
    s.ignore_env = 1;
    EXPECT_EQ(compute(s), "./lib;/opt/um/bin||/opt/um/bin/umbrix");
}

TEST(SearchPath, ProgramFoundOnPath) {
    Tree t;
    t.file("bin/umbrix");
    t.file("lib/os.um");
    std::string bin = t.root() + "/bin";
    // The host's PATH separates its entries with ':'; the found name is
    // joined with the system's separator.
    PathSetup s{"umbrix", nullptr, nullptr};
    std::string host_path = "/nonexistent/dir:" + bin;
    s.path = host_path.c_str();
    EXPECT_EQ(compute(s), t.root() + "/lib;" + bin + "|" + t.root() + "|" + bin + "\\umbrix");
    // Not on PATH, or no PATH: no program path, no program directory.
    s.path = "/nonexistent/dir";
    EXPECT_EQ(compute(s), "./lib;||");
    s.path = nullptr;
    EXPECT_EQ(compute(s), "./lib;||");
    // An empty program name stands for "umbrix".
    PathSetup e{"", nullptr, nullptr};
    e.path = bin.c_str();
    EXPECT_EQ(compute(e), t.root() + "/lib;" + bin + "|" + t.root() + "|" + bin + "\\umbrix");
}

TEST(SearchPath, LongNamesAreCut) {
    std::string prog = "/" + std::string(300, 'a') + "/umbrix";
    std::string r = compute({prog.c_str(), nullptr, nullptr});
    size_t last = r.rfind('|');
    ASSERT_NE(last, std::string::npos) << r;
    EXPECT_EQ(r.substr(last + 1), prog.substr(0, 256));
    // A long home is used whole in the path, cut in the prefix buffer.
    std::string home = "/" + std::string(400, 'h');
    std::string r2 = compute({"/p/umbrix", home.c_str(), nullptr});
    EXPECT_EQ(r2, home + "/lib;/p|" + home.substr(0, 256) + "|/p/umbrix");
}

TEST(Platform, PathHelpers) {
    char buf[16];
    EXPECT_EQ(UmOS_HostPath("a\\b/c", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "a/b/c");
    errno = 0;
    EXPECT_EQ(UmOS_HostPath("0123456789abcdef", buf, sizeof buf), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_STREQ(buf, "");

    Tree t;
    t.file("d/f.txt");
    std::string dos = t.root() + "\\d";
    EXPECT_EQ(UmOS_IsDirectory(dos.c_str()), 1);
    EXPECT_EQ(UmOS_IsDirectory((dos + "\\f.txt").c_str()), 0);
    errno = 0;
    EXPECT_EQ(UmOS_IsDirectory((dos + "\\none").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    FILE *fp = UmOS_FOpen((dos + "\\f.txt").c_str(), "rb");
    EXPECT_NE(fp, nullptr);
    if (fp != nullptr)
        fclose(fp);

    EXPECT_EQ(in_child([] {
                  setenv("PATH", "/a:/b::/c", 1);
                  const char *p = UmOS_ProgramSearchPath();
                  return std::string(p != nullptr ? p : "<null>");
              }),
              "/a;/b;;/c");
    EXPECT_EQ(in_child([] {
                  unsetenv("PATH");
                  return std::string(UmOS_ProgramSearchPath() == nullptr ? "<null>" : "set");
              }),
              "<null>");
}

}  // namespace
