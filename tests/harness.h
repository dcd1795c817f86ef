// Runs the built tvk_hex as a user would, without a controlling terminal,
// and gives tests small file-system helpers.
#ifndef TVK_TEST_HARNESS_H
#define TVK_TEST_HARNESS_H

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

enum stdout_kind { STDOUT_PIPE, STDOUT_CLOSED, STDOUT_DEV_FULL, STDOUT_BROKEN_PIPE };

struct run_options {
    std::vector<std::string> args;    // after the program name
    std::vector<std::string> wrapper; // a command that runs the program (strace ...)
    std::string dir;                  // the working directory
    rlim_t file_size_limit = RLIM_INFINITY;
    bool unprivileged = false; // drop root, so permissions hold (not under wine)
    stdout_kind out = STDOUT_PIPE;
    std::vector<std::string> env;             // NAME=value, added to the environment
    std::function<void(pid_t)> while_running; // called once the program has started
};

struct run_result {
    int status = -1; // exit status, or -1 when it did not exit normally
    std::string out; // standard output (STDOUT_PIPE only)
    std::string err;
    bool timed_out = false;
};

run_result run_tool(const run_options &options);

// The environment for a run of the program under test: this process's, with
// extra (NAME=value) added or put in place of the variable of that name.
std::vector<std::string> child_environment(const std::vector<std::string> &extra);

// In a child about to run the program: every signal at its default action
// and none blocked, whatever the tests inherited (nohup ignores SIGHUP).
// Only system calls, so it is safe between fork and exec.
void reset_signals();

// The program's first line.
extern const std::string BANNER;

// Console lines joined with the program's own line break.
std::string console_lines(const std::vector<std::string> &text);

// A run's transcript after the banner: the names, the program check's
// warnings where there are any, and the last line.
std::string conversion_transcript(const std::string &input, const std::string &listing,
                                  const std::string &last,
                                  const std::vector<std::string> &warnings = {});

// Whether the program under test is a Windows executable, run under wine.
bool under_wine();
// The line break the program under test writes to the console.
std::string console_eol();

// Asks done every few milliseconds until it holds or limit has passed;
// whether it held.
bool wait_until(const std::function<bool()> &done, std::chrono::milliseconds limit);

// A fresh directory, removed by remove_tree.
std::string make_temp_dir();
void remove_tree(const std::string &dir);

// Tests that run the program in a directory of their own, made for each test
// and removed after it; every run must end by itself, with nothing on
// standard error.
class ProgramInADirectory : public ::testing::Test {
  protected:
    void SetUp() override { dir = make_temp_dir(); }
    void TearDown() override { remove_tree(dir); }

    run_result run(run_options options)
    {
        options.dir = dir;
        run_result result = run_tool(options);
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.err, "");
        return result;
    }

    std::string dir;
};

void write_bytes(const std::string &path, const std::string &bytes);
std::string read_bytes(const std::string &path);
// Names in dir, sorted, without "." and "..".
std::vector<std::string> list_dir(const std::string &dir);

// Whether the shell finds the command.
bool have_command(const std::string &name);

// Skips a test for want of a tool, saying why; in CI, which installs every
// tool, fails it instead.
#define REQUIRE_TOOL(command, package)                                                             \
    if (!have_command(command)) {                                                                  \
        const char *ci = std::getenv("CI");                                                        \
        if (ci && std::string(ci) == "true")                                                       \
            FAIL() << "needs " command " (Debian package " package "), which CI installs";         \
        GTEST_SKIP() << "needs " command " (Debian package " package ")";                          \
    }

// The program under test (TVK_HEX_EXE), and the command that runs it: a
// Windows executable runs under wine.
std::string tool_path();
std::vector<std::string> tool_command(bool unprivileged);

#endif
