// The program on a real pseudo-terminal, run as a job of a small shell: the
// key wait takes one whole key and leaves the rest, gives the terminal back
// on any signal, and does not happen where nobody sees the messages; names
// reach the terminal without control characters.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace {

constexpr auto WAIT_LIMIT = std::chrono::seconds(20);
constexpr auto STILL_WAITING_CHECK = std::chrono::milliseconds(300);
constexpr auto KEY_PART_GAP = std::chrono::milliseconds(30);
constexpr auto AFTER_ESCAPE_GAP = std::chrono::milliseconds(1000); // past the wait for a key's rest
constexpr char CLEAR_SCREEN[] = "\033[H\033[2J";
constexpr char CLEAR_SCROLLBACK[] = "\033[3J";
constexpr char BANNER_START[] = "- TVK Intel Hex";
const std::string PROG_HEX = ":020000001234B8\r\n:00000001FF\r\n";

bool same_mode(const termios &a, const termios &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           a.c_cflag == b.c_cflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

bool is_raw(const termios &mode)
{
    return !(mode.c_lflag & (ICANON | ECHO | ISIG));
}

// A run of the program as a job: a shell process that owns the terminal's
// session starts it in a process group of its own, in the foreground or not,
// and ends with the job's status (128 + signal when a signal ended it).
struct job {
    int master = -1;
    int slave = -1;
    pid_t shell = -1;
    pid_t tool = -1;
    std::string seen; // what the terminal has shown
    termios before{}; // the terminal's mode before the program started
};

enum job_place { FOREGROUND, BACKGROUND };
enum job_output { OUTPUT_TO_TERMINAL, OUTPUT_TO_PIPE };

// Reads fd to its end, for at most WAIT_LIMIT.
std::string read_to_end(int fd)
{
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + WAIT_LIMIT;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        struct pollfd p = {fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return text;
        char buffer[256];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

bool start_job(job &j, const std::string &dir, std::vector<std::string> args,
               job_place place = FOREGROUND, job_output output = OUTPUT_TO_TERMINAL,
               const std::vector<std::string> &env = {})
{
    if (openpty(&j.master, &j.slave, nullptr, nullptr, nullptr) != 0 ||
        tcgetattr(j.slave, &j.before) != 0)
        return false;
    int pid_pipe[2], out_pipe[2], input[2];
    if (pipe(pid_pipe) != 0 || pipe(out_pipe) != 0 || pipe(input) != 0)
        return false;
    // Redirected input, full of keys, must not end the wait.
    if (write(input[1], "yyyy\n", 5) != 5)
        return false;
    close(input[1]);
    std::vector<std::string> command = tool_command(false);
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &word : command)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = child_environment(env);
    std::vector<char *> envp;
    for (std::string &variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    j.shell = fork();
    if (j.shell < 0)
        return false;
    if (j.shell == 0) {
        setsid();
        ioctl(j.slave, TIOCSCTTY, 0);
        close(j.master);
        close(pid_pipe[0]);
        close(out_pipe[0]);
        pid_t tool = fork();
        if (tool == 0) {
            reset_signals();
            setpgid(0, 0);
            if (place == FOREGROUND) {
                sigset_t ttou, old;
                sigemptyset(&ttou);
                sigaddset(&ttou, SIGTTOU);
                sigprocmask(SIG_BLOCK, &ttou, &old);
                tcsetpgrp(j.slave, getpid());
                sigprocmask(SIG_SETMASK, &old, nullptr);
            }
            dup2(input[0], 0);
            dup2(output == OUTPUT_TO_PIPE ? out_pipe[1] : j.slave, 1);
            dup2(j.slave, 2);
            if (chdir(dir.c_str()) != 0)
                _exit(127);
            execvpe(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(out_pipe[1]);
        setpgid(tool, tool);
        if (write(pid_pipe[1], &tool, sizeof tool) != sizeof tool)
            _exit(126);
        int status = 0;
        while (waitpid(tool, &status, 0) < 0) {
        }
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    close(input[0]);
    close(pid_pipe[1]);
    close(out_pipe[1]);
    bool got = read(pid_pipe[0], &j.tool, sizeof j.tool) == sizeof j.tool;
    close(pid_pipe[0]);
    if (output == OUTPUT_TO_PIPE) // the whole run's transcript
        j.seen = read_to_end(out_pipe[0]);
    close(out_pipe[0]);
    return got;
}

// Reads what the terminal shows until text shows up or time runs out.
bool read_until(job &j, const std::string &text)
{
    auto deadline = std::chrono::steady_clock::now() + WAIT_LIMIT;
    while (j.seen.find(text) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        struct pollfd fd = {j.master, POLLIN, 0};
        if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buffer[1024];
        ssize_t n = read(j.master, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        j.seen.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

// The job's status; -2 if it does not end in time (then it is killed).
int finish(job &j)
{
    int wstatus = 0;
    if (!wait_until([&] { return waitpid(j.shell, &wstatus, WNOHANG) != 0; }, WAIT_LIMIT)) {
        // Never kill(-1): a shell's job has no known process id.
        for (pid_t pid : {j.tool, j.shell})
            if (pid > 0)
                kill(pid, SIGKILL);
        waitpid(j.shell, &wstatus, 0);
        return -2;
    }
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

bool still_running(const job &j)
{
    int wstatus = 0;
    return waitpid(j.shell, &wstatus, WNOHANG) == 0;
}

// The process state letter from /proc: 'T' while stopped.
char process_state(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::size_t close_paren = text.rfind(')');
    return close_paren == std::string::npos || close_paren + 2 >= text.size()
               ? '?'
               : text[close_paren + 2];
}

// What is left in the terminal's input for the shell to read.
std::string unread_input(int slave)
{
    termios drain;
    tcgetattr(slave, &drain);
    cfmakeraw(&drain);
    drain.c_cc[VMIN] = 0;
    drain.c_cc[VTIME] = 0;
    tcsetattr(slave, TCSANOW, &drain);
    std::string left;
    char buffer[64];
    ssize_t n;
    while ((n = read(slave, buffer, sizeof buffer)) > 0)
        left.append(buffer, static_cast<std::size_t>(n));
    return left;
}

void close_job(job &j)
{
    close(j.master);
    close(j.slave);
}

class Terminal : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (under_wine())
            GTEST_SKIP() << "wine reads a pseudo-terminal through its own console layer; "
                            "the console key wait under wine is tested in a tmux pane";
        dir = make_temp_dir();
        write_bytes(dir + "/prog.hex", PROG_HEX);
    }
    void TearDown() override
    {
        if (!dir.empty())
            remove_tree(dir);
    }
    std::string dir;
};

TEST_F(Terminal, KeyWaitTakesOneWholeKeyAndLeavesTheRest)
{
    struct key_case {
        const char *what;
        std::vector<std::string> args;
        std::string shown_before_wait;
        std::vector<std::string> typed; // written apart, as a slow line would deliver it
        std::string left;               // for the shell afterwards
        int status;
    };
    const key_case cases[] = {
        {"ordinary key", {"prog.hex"}, "Job done!", {"x"}, "", 0},
        {"keys typed together", {"prog.hex"}, "Job done!", {"xls\r"}, "ls\n", 0},
        {"arrow key", {"prog.hex"}, "Job done!", {"\x1b[A"}, "", 0},
        {"arrow key in two parts", {"prog.hex"}, "Job done!", {"\x1b", "[B"}, "", 0},
        {"F5, then a command", {"prog.hex"}, "Job done!", {"\x1b[15~ls\r"}, "ls\n", 0},
        {"F1", {"prog.hex"}, "Job done!", {"\x1bOP"}, "", 0},
        {"Escape alone", {"prog.hex"}, "Job done!", {"\x1b", "", "q"}, "q", 0},
        {"a two-byte character", {"prog.hex"}, "Job done!", {"\xc3\xa9z"}, "z", 0},
        {"Ctrl+C is just a key", {"prog.hex"}, "Job done!", {"\x03"}, "", 0},
        {"Ctrl+Z is just a key", {"prog.hex"}, "Job done!", {"\x1a"}, "", 0},
        {"usage", {}, "tvk_hex [filename(.hex)]", {"q"}, "", 1},
    };
    for (const key_case &c : cases) {
        SCOPED_TRACE(c.what);
        job j;
        ASSERT_TRUE(start_job(j, dir, c.args));
        EXPECT_TRUE(read_until(j, c.shown_before_wait)) << j.seen;
        // The screen is cleared, and its scrollback is kept.
        EXPECT_EQ(j.seen.rfind(CLEAR_SCREEN, 0), 0u) << j.seen;
        EXPECT_EQ(j.seen.find(CLEAR_SCROLLBACK), std::string::npos) << j.seen;
        std::this_thread::sleep_for(STILL_WAITING_CHECK);
        EXPECT_TRUE(still_running(j)) << "ended without a key";

        for (const std::string &part : c.typed) {
            if (part.empty()) {
                // A pause longer than the wait for the rest of a key, from when
                // the program has read what came before.
                EXPECT_TRUE(wait_until(
                    [&] {
                        int unread = 0;
                        return ioctl(j.slave, TIOCINQ, &unread) == 0 && unread == 0;
                    },
                    WAIT_LIMIT));
                std::this_thread::sleep_for(AFTER_ESCAPE_GAP);
                continue;
            }
            ASSERT_EQ(write(j.master, part.data(), part.size()), static_cast<ssize_t>(part.size()));
            std::this_thread::sleep_for(KEY_PART_GAP);
        }
        EXPECT_EQ(finish(j), c.status);
        termios after;
        ASSERT_EQ(tcgetattr(j.slave, &after), 0);
        EXPECT_TRUE(same_mode(j.before, after)) << "terminal mode not restored";
        EXPECT_EQ(unread_input(j.slave), c.left);
        close_job(j);
    }
}

// Starts the program on prog.hex and returns once it waits for a key in the
// wait's mode.
::testing::AssertionResult start_waiting_job(job &j, const std::string &dir)
{
    if (!start_job(j, dir, {"prog.hex"}))
        return ::testing::AssertionFailure() << "the job did not start";
    if (!read_until(j, "Job done!"))
        return ::testing::AssertionFailure() << "no \"Job done!\": " << j.seen;
    termios mode;
    if (!wait_until([&] { return tcgetattr(j.slave, &mode) == 0 && is_raw(mode); }, WAIT_LIMIT))
        return ::testing::AssertionFailure() << "the terminal never took the wait's mode";
    return ::testing::AssertionSuccess();
}

// A signal that ends the run during the wait gives the terminal back first.
TEST_F(Terminal, SignalDuringTheWaitGivesTheTerminalBack)
{
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGALRM, SIGUSR1}) {
        SCOPED_TRACE(sig);
        job j;
        ASSERT_TRUE(start_waiting_job(j, dir));
        kill(j.tool, sig);
        EXPECT_EQ(finish(j), 128 + sig);
        termios after;
        ASSERT_EQ(tcgetattr(j.slave, &after), 0);
        EXPECT_TRUE(same_mode(j.before, after)) << "terminal left in the wait's mode";
        close_job(j);
    }
}

// Stopped, the program gives the terminal back to the shell; continued in
// the foreground, it takes it again and still waits for one key.
TEST_F(Terminal, StopGivesTheTerminalBackAndContinueTakesItAgain)
{
    job j;
    termios mode;
    ASSERT_TRUE(start_waiting_job(j, dir));

    kill(j.tool, SIGTSTP);
    EXPECT_TRUE(wait_until([&] { return process_state(j.tool) == 'T'; }, WAIT_LIMIT));
    ASSERT_EQ(tcgetattr(j.slave, &mode), 0);
    EXPECT_TRUE(same_mode(j.before, mode)) << "terminal kept in the wait's mode while stopped";

    kill(j.tool, SIGCONT);
    EXPECT_TRUE(
        wait_until([&] { return tcgetattr(j.slave, &mode) == 0 && is_raw(mode); }, WAIT_LIMIT))
        << "wait's mode not taken again";
    std::this_thread::sleep_for(STILL_WAITING_CHECK);
    EXPECT_TRUE(still_running(j));
    ASSERT_EQ(write(j.master, "x", 1), 1); // one key, no Enter
    EXPECT_EQ(finish(j), 0);
    ASSERT_EQ(tcgetattr(j.slave, &mode), 0);
    EXPECT_TRUE(same_mode(j.before, mode));
    close_job(j);
}

// No wait where nobody would see why: output redirected, or a background job.
TEST_F(Terminal, NoWaitWhereNobodySeesTheMessages)
{
    struct place_case {
        const char *what;
        job_place place;
        job_output output;
    };
    const place_case cases[] = {
        {"output redirected", FOREGROUND, OUTPUT_TO_PIPE},
        {"background job", BACKGROUND, OUTPUT_TO_TERMINAL},
    };
    for (const place_case &c : cases) {
        SCOPED_TRACE(c.what);
        job j;
        ASSERT_TRUE(start_job(j, dir, {"prog.hex"}, c.place, c.output));
        if (c.output == OUTPUT_TO_TERMINAL) {
            EXPECT_TRUE(read_until(j, "Job done!")) << j.seen;
        } else {
            EXPECT_NE(j.seen.find("Job done!"), std::string::npos) << j.seen;
        }
        EXPECT_EQ(j.seen.find(CLEAR_SCREEN), std::string::npos) << "cleared the screen";
        EXPECT_EQ(finish(j), 0) << "waited, or was stopped";
        ASSERT_EQ(write(j.master, "k", 1), 1);
        EXPECT_EQ(unread_input(j.slave), "k");
        close_job(j);
    }
}

// A name cannot make the terminal do anything: 7-bit controls, and the
// 8-bit ones of the terminal's locale, show as '?'. Redirected, the
// transcript keeps the name's bytes.
TEST_F(Terminal, NamesShowNoControlCharacters)
{
    struct name_case {
        const char *what;
        std::vector<std::string> env;
        std::string name;
        std::string shown;
    };
    // OSC "0;T" ST as 8-bit bytes, CSI as U+009B in UTF-8, an e acute in
    // UTF-8 and one in Latin-1.
    const std::string c1 = "u\x9d"
                           "0;T\x9c\xc2\x9b"
                           "6n\xc3\xa9\xe9.hex";
    const std::string c1_as_bytes = "u?0;T?\xc2?6n\xc3\xa9\xe9.hex";
    const std::string c1_as_utf8 = "u?0;T??6n\xc3\xa9?.hex";
    const std::vector<std::string> utf8 = {"LC_ALL=", "LC_CTYPE=", "LANG=en_US.UTF-8"};
    const name_case cases[] = {
        {"7-bit controls", utf8, "t\x1b]0;title\x07\x1b[6n\x7f.hex", "t?]0;title??[6n?.hex"},
        {"8-bit controls in the C locale", {"LC_ALL=", "LC_CTYPE=", "LANG=C"}, c1, c1_as_bytes},
        {"8-bit controls in a Latin-1 locale",
         {"LC_ALL=", "LC_CTYPE=", "LANG=de_DE.ISO-8859-1"},
         c1,
         c1_as_bytes},
        {"8-bit controls in a UTF-8 locale", utf8, c1, c1_as_utf8},
        {"LC_ALL comes first", {"LC_ALL=C.utf8", "LC_CTYPE=C", "LANG=C"}, c1, c1_as_utf8},
        {"LC_CTYPE before LANG", {"LC_ALL=", "LC_CTYPE=POSIX", "LANG=C.UTF-8"}, c1, c1_as_bytes},
        {"no locale set", {"LC_ALL=", "LC_CTYPE=", "LANG="}, c1, c1_as_bytes},
        {"overlong, surrogate and too large in UTF-8", utf8,
         "v\xc0\x80\xed\xa0\x80\xf4\x90\x80\x80.hex", "v?????????.hex"},
    };
    for (const name_case &c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes(dir + "/" + c.name, PROG_HEX);
        for (job_output output : {OUTPUT_TO_TERMINAL, OUTPUT_TO_PIPE}) {
            SCOPED_TRACE(output);
            job j;
            ASSERT_TRUE(start_job(j, dir, {c.name}, FOREGROUND, output, c.env));
            if (output == OUTPUT_TO_TERMINAL) {
                ASSERT_TRUE(read_until(j, "Job done!")) << j.seen;
                EXPECT_NE(j.seen.find("\r\n" + c.shown + "\r\n"), std::string::npos) << j.seen;
                for (const char *control : {"\x1b]", "\x07", "\x9b", "\x9c", "\x9d", "\xc2\x9b"})
                    EXPECT_EQ(j.seen.find(control), std::string::npos) << j.seen;
                ASSERT_EQ(write(j.master, "x", 1), 1);
            } else {
                EXPECT_NE(j.seen.find("\n" + c.name + "\n"), std::string::npos) << j.seen;
            }
            EXPECT_EQ(finish(j), 0);
            close_job(j);
        }
    }
}

std::string shell_quoted(const std::string &word)
{
    std::string q = "'";
    for (char c : word)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// An interactive shell on a new pseudo-terminal, in dir, as in a terminal
// window: the leader of the terminal's session, with job control. No
// start-up files, no history file, "$ " as its prompt.
bool start_shell(job &j, const std::string &dir, std::vector<std::string> command)
{
    if (openpty(&j.master, &j.slave, nullptr, nullptr, nullptr) != 0 ||
        tcgetattr(j.slave, &j.before) != 0)
        return false;
    std::vector<char *> argv;
    for (std::string &word : command)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment =
        child_environment({"ENV=/dev/null", "HISTFILE=", "PS1=$ ", "TERM=dumb"});
    std::vector<char *> envp;
    for (std::string &variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    j.shell = fork();
    if (j.shell == 0) {
        reset_signals();
        setsid();
        ioctl(j.slave, TIOCSCTTY, 0);
        for (int fd = 0; fd < 3; ++fd)
            dup2(j.slave, fd);
        close(j.master);
        close(j.slave);
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return j.shell > 0;
}

// Types text as a keyboard would: a line ends with CR.
void type(job &j, const std::string &text)
{
    ASSERT_EQ(write(j.master, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

bool in_wait_mode(const job &j)
{
    termios mode;
    return wait_until([&] { return tcgetattr(j.slave, &mode) == 0 && is_raw(mode); }, WAIT_LIMIT);
}

bool process_gone(pid_t pid)
{
    char state = process_state(pid);
    return state == '?' || state == 'Z';
}

// Keys typed or pasted after the key reach the shell exactly as they would
// after the run: Enter stays Enter. dash reads lines with the terminal's own
// line editing, so a CR left untranslated would become part of a command.
TEST_F(Terminal, KeysAfterTheKeyReachTheShellAsTyped)
{
    REQUIRE_TOOL("dash", "dash");
    struct typed_case {
        const char *what;
        std::string typed; // at once, during the wait
        std::vector<std::string> outputs;
    };
    const typed_case cases[] = {
        {"Enter twice, then a command", "\r\recho tvk$((6*7))\r", {"tvk42"}},
        {"a key, then two pasted lines",
         "xecho tvk$((6*7))\recho tvk$((7*8))\r",
         {"tvk42", "tvk56"}},
    };
    job j;
    ASSERT_TRUE(start_shell(j, dir, {"dash", "-i"}));
    ASSERT_TRUE(read_until(j, "$ ")) << j.seen;
    for (const typed_case &c : cases) {
        SCOPED_TRACE(c.what);
        j.seen.clear();
        type(j, shell_quoted(tool_command(false)[0]) + " prog.hex\r");
        ASSERT_TRUE(read_until(j, "Job done!")) << j.seen;
        ASSERT_TRUE(in_wait_mode(j));
        type(j, c.typed);
        for (const std::string &output : c.outputs)
            EXPECT_TRUE(read_until(j, output)) << j.seen;
        EXPECT_EQ(j.seen.find("not found"), std::string::npos) << j.seen;
    }
    type(j, "exit\r");
    EXPECT_EQ(finish(j), 0);
    close_job(j);
}

// However the wait was stopped, even by a signal that no handler sees,
// `fg` in bash brings it back in its own mode, and one key ends it.
TEST_F(Terminal, AfterAnyStopAndFgOneKeyEndsTheWait)
{
    REQUIRE_TOOL("bash", "bash");
    const std::string run = "sh -c 'echo $$ > tool.pid; exec \"$0\" prog.hex' " +
                            shell_quoted(tool_command(false)[0]) + "\r";
    for (int sig : {SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU}) {
        SCOPED_TRACE(strsignal(sig));
        job j;
        ASSERT_TRUE(start_shell(j, dir, {"bash", "--norc", "--noprofile", "--noediting", "-i"}));
        ASSERT_TRUE(read_until(j, "$ ")) << j.seen;
        std::remove((dir + "/tool.pid").c_str());
        type(j, run);
        ASSERT_TRUE(read_until(j, "Job done!")) << j.seen;
        ASSERT_TRUE(in_wait_mode(j));
        pid_t tool = std::atoi(read_bytes(dir + "/tool.pid").c_str());
        ASSERT_GT(tool, 0);
        j.tool = tool;

        kill(tool, sig);
        EXPECT_TRUE(read_until(j, "Stopped")) << j.seen;
        type(j, "fg\r");
        EXPECT_TRUE(in_wait_mode(j)) << "the wait's mode not taken again";
        std::this_thread::sleep_for(STILL_WAITING_CHECK);
        EXPECT_FALSE(process_gone(tool)) << "ended without a key";
        type(j, "x"); // one key, no Enter
        EXPECT_TRUE(wait_until([&] { return process_gone(tool); }, WAIT_LIMIT))
            << "one key did not end the wait";
        type(j, "echo tvk$((6*7))\r");
        EXPECT_TRUE(read_until(j, "tvk42")) << j.seen;
        type(j, "exit\r");
        EXPECT_EQ(finish(j), 0);
        close_job(j);
    }
}

// With `stty tostop` the terminal stops a background run at its first
// message; `fg` lets it go on in the foreground, where it shows its messages
// and waits for one key.
TEST_F(Terminal, TostopStopsABackgroundRunUntilFg)
{
    REQUIRE_TOOL("bash", "bash");
    job j;
    ASSERT_TRUE(start_shell(j, dir, {"bash", "--norc", "--noprofile", "--noediting", "-i"}));
    ASSERT_TRUE(read_until(j, "$ ")) << j.seen;
    type(j, "stty tostop; " + shell_quoted(tool_command(false)[0]) + " prog.hex &\r");
    ASSERT_TRUE(read_until(j, "[1] ")) << j.seen;
    ASSERT_TRUE(read_until(j, "\r\n")) << j.seen; // after the job's process id
    pid_t tool = std::atoi(j.seen.c_str() + j.seen.find("[1] ") + 4);
    ASSERT_GT(tool, 0);
    j.tool = tool;
    EXPECT_TRUE(wait_until([&] { return process_state(tool) == 'T'; }, WAIT_LIMIT))
        << "not stopped";
    type(j, "jobs\r");
    EXPECT_TRUE(read_until(j, "Stopped")) << j.seen;
    EXPECT_EQ(j.seen.find(BANNER_START), std::string::npos) << "wrote while in the background";
    type(j, "fg\r");
    EXPECT_TRUE(read_until(j, "Job done!")) << j.seen;
    EXPECT_EQ(j.seen.find(CLEAR_SCREEN), std::string::npos) << "cleared, started in the background";
    EXPECT_TRUE(in_wait_mode(j));
    type(j, "x");
    type(j, "echo tvk$((6*7))\r");
    EXPECT_TRUE(read_until(j, "tvk42")) << j.seen;
    type(j, "exit\r");
    EXPECT_EQ(finish(j), 0);
    close_job(j);
}

} // namespace
