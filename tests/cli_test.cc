// End-to-end tests of the tvk_hex program: transcripts, exit statuses and
// what is left on disk, for successful runs and for every kind of failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace {

const std::string PROG_HEX = ":109D9500EF404521A29DEF0A45EF2E45C9484900F0\r\n"
                             ":00000001FF\r\n";
const std::string PROG_LISTING = "AsmPrgm\r\n"
                                 "EF404521A29D\r\n"
                                 "EF0A45EF2E45\r\n"
                                 "C9484900";
const std::string OLD_LISTING = "an earlier listing\r\n";
constexpr uid_t NOBODY_ID = 65534;

class Cli : public ProgramInADirectory {
  protected:
    std::string path(const std::string &name) const { return dir + "/" + name; }
    // An empty directory for the next case of a table.
    void fresh_dir()
    {
        remove_tree(dir);
        dir = make_temp_dir();
    }

    run_result run(std::vector<std::string> args)
    {
        run_options options;
        options.args = std::move(args);
        return run(options);
    }
    using ProgramInADirectory::run;
};

TEST_F(Cli, ConvertsBesideTheInput)
{
    struct convert_case {
        std::vector<std::string> args;
        std::string input;   // created before the run
        std::string listing; // expected afterwards
    };
    const convert_case cases[] = {
        {{"prog.hex"}, "prog.hex", "prog_83p.hex"},
        {{"sub/prog.hex"}, "sub/prog.hex", "sub/prog_83p.hex"},
        {{"my prog.hex"}, "my prog.hex", "my prog_83p.hex"},
        {{"PROG.IHX"}, "PROG.IHX", "PROG_83p.hex"},
        {{"prog.hex", "other.hex", "--help"}, "prog.hex", "prog_83p.hex"}, // extras ignored
    };
    for (const convert_case &c : cases) {
        SCOPED_TRACE(c.input);
        mkdir(path("sub").c_str(), 0755);
        write_bytes(path(c.input), PROG_HEX);
        run_result result = run(c.args);
        EXPECT_EQ(result.out, conversion_transcript(c.input, c.listing, "Job done!"));
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(read_bytes(path(c.listing)), PROG_LISTING);
        EXPECT_EQ(read_bytes(path(c.input)), PROG_HEX);
        fresh_dir();
    }
}

// An earlier listing is replaced by a rename, never opened or written; it
// keeps its permissions and, where the process may set them, its owner.
TEST_F(Cli, ReplacesAnEarlierListing)
{
    write_bytes(path("prog.hex"), PROG_HEX);
    write_bytes(path("prog_83p.hex"), OLD_LISTING);
    chmod(path("prog_83p.hex").c_str(), 0640);
    // Windows files have no owner or permission bits to keep (wine gives
    // every file 0644), and only root may give a file to another user.
    const bool posix_owner = !under_wine() && geteuid() == 0;
    if (posix_owner) {
        ASSERT_EQ(chown(path("prog_83p.hex").c_str(), NOBODY_ID, NOBODY_ID), 0);
    }
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, path("prog_83p.hex").c_str(),
                                IN_OPEN | IN_ACCESS | IN_MODIFY | IN_CLOSE_WRITE),
              0);

    run_result result = run({"prog.hex"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_bytes(path("prog_83p.hex")), PROG_LISTING);
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"prog.hex", "prog_83p.hex"}));
    // Only its removal may show (IN_DELETE_SELF, IN_IGNORED, IN_ATTRIB).
    alignas(struct inotify_event) char events[4096];
    ssize_t n = read(watch, events, sizeof events);
    for (ssize_t at = 0; at < n;) {
        const auto *event = reinterpret_cast<const struct inotify_event *>(events + at);
        EXPECT_EQ(event->mask & (IN_OPEN | IN_ACCESS | IN_MODIFY | IN_CLOSE_WRITE), 0u)
            << "the earlier listing was opened: event mask " << std::hex << event->mask;
        at += static_cast<ssize_t>(sizeof *event + event->len);
    }
    close(watch);
    struct stat st;
    ASSERT_EQ(stat(path("prog_83p.hex").c_str(), &st), 0);
    if (!under_wine()) {
        EXPECT_EQ(st.st_mode & 0777, 0640u);
    }
    if (posix_owner) {
        EXPECT_EQ(st.st_uid, NOBODY_ID);
        EXPECT_EQ(st.st_gid, NOBODY_ID);
    }
}

TEST_F(Cli, NewListingIsAnOrdinaryFile)
{
    write_bytes(path("prog.hex"), PROG_HEX);
    mode_t mask = umask(022);
    umask(mask);
    EXPECT_EQ(run({"prog.hex"}).status, 0);
    struct stat st;
    ASSERT_EQ(stat(path("prog_83p.hex").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
}

TEST_F(Cli, UsageWithoutArgument)
{
    run_result result = run(std::vector<std::string>{});
    EXPECT_EQ(result.out,
              console_lines({BANNER, "", "Proper usage:", "", "\ttvk_hex [filename(.hex)]"}));
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(list_dir(dir).empty());
}

TEST_F(Cli, RefusesInputsThatCannotBeOpenedOrNamed)
{
    struct refusal_case {
        const char *what;
        std::string arg;
        std::string message;
    };
    const refusal_case cases[] = {
        {"missing file", "missing.hex", "Error opening file!"},
        {"directory", "folder.hex", "Error opening file!"},
        {"empty name", "", "Error opening file!"},
        {"star is not expanded", "*.hex", "Error opening file!"},
        {"question mark is not expanded", "pr?g.hex", "Error opening file!"},
        {"name over the listing's limit", std::string(497, 'n'), "File name too long!"},
        {"name over the buffer", std::string(501, 'n'), "File name too long!"},
        // Endless or with effects of their own when read.
        {"a character device through a link", "zero.hex", "Error opening file!"},
        {"the terminal", "/dev/tty", "Error opening file!"},
        // Windows devices, whatever follows their names; no files on POSIX.
        {"Windows serial port", "COM1.hex", "Error opening file!"},
        {"Windows auxiliary device", "AUX.hex", "Error opening file!"},
        {"Windows console", "CON", "Error opening file!"},
        {"Windows null device", "nul.hex", "Error opening file!"},
    };
    write_bytes(path("prog.hex"), PROG_HEX);
    mkdir(path("folder.hex").c_str(), 0755);
    ASSERT_EQ(symlink("/dev/zero", path("zero.hex").c_str()), 0);
    const std::vector<std::string> before = list_dir(dir);
    for (const refusal_case &c : cases) {
        run_result result = run({c.arg});
        EXPECT_EQ(result.out, console_lines({BANNER, "", c.message})) << c.what;
        EXPECT_EQ(result.status, 1) << c.what;
        EXPECT_EQ(list_dir(dir), before) << c.what;
    }
}

TEST_F(Cli, LongestNameThatFits)
{
    // Four directories of 99 characters and a 96-character file: 496 in all,
    // so the listing's name is exactly 500 characters.
    std::string name;
    for (int i = 0; i < 4; ++i) {
        name += std::string(99, static_cast<char>('a' + i)) + "/";
        mkdir(path(name).c_str(), 0755);
    }
    name += std::string(92, 'f') + ".hex";
    ASSERT_EQ(name.size(), 496u);
    write_bytes(path(name), PROG_HEX);
    std::string listing = name.substr(0, 492) + "_83p.hex";
    run_result result = run({name});
    EXPECT_EQ(result.out, conversion_transcript(name, listing, "Job done!"));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_bytes(path(listing)), PROG_LISTING);
}

// Names reach the file system as they were given, and are shown as they
// are in a redirected transcript (UTF-8 from Windows): a look-alike file
// beside each is never taken instead.
TEST_F(Cli, NamesReachTheFileSystemExactly)
{
    struct name_case {
        const char *what;
        std::string input;
        std::string look_alike; // a file that a lossy conversion would reach instead
        std::string listing;    // POSIX drops the last four bytes, Windows four UTF-16 units
        std::string windows_listing;
    };
    const name_case cases[] = {
        {"circumflex", "pro\u011d.hex", "prog.hex", "pro\u011d_83p.hex", "pro\u011d_83p.hex"},
        {"fullwidth letter", "\uff50rog.hex", "prog.hex", "\uff50rog_83p.hex", "\uff50rog_83p.hex"},
        {"division slash is no separator", "prog\u2215x.hex", "prog/x.hex", "prog\u2215x_83p.hex",
         "prog\u2215x_83p.hex"},
        {"Greek", "\u03c0\u03c1\u03cc\u03b3\u03c1\u03b1\u03bc\u03bc\u03b1.hex", "prog.hex",
         "\u03c0\u03c1\u03cc\u03b3\u03c1\u03b1\u03bc\u03bc\u03b1_83p.hex",
         "\u03c0\u03c1\u03cc\u03b3\u03c1\u03b1\u03bc\u03bc\u03b1_83p.hex"},
        {"Japanese", "\u30d7\u30ed\u30b0\u30e9\u30e0.hex", "prog.hex",
         "\u30d7\u30ed\u30b0\u30e9\u30e0_83p.hex", "\u30d7\u30ed\u30b0\u30e9\u30e0_83p.hex"},
        {"the last four characters go", "prog.h\u00e9x", "prog.hex", "prog._83p.hex",
         "prog_83p.hex"},
    };
    const std::string record = ":029D9500123486\r\n";
    const std::string look_alike_record = ":02000000DEADxx\r\n";
    for (const name_case &c : cases) {
        SCOPED_TRACE(c.what);
        mkdir(path("prog").c_str(), 0755);
        write_bytes(path(c.look_alike), look_alike_record);
        write_bytes(path(c.input), record);
        const std::string &listing = under_wine() ? c.windows_listing : c.listing;
        run_result result = run({c.input});
        EXPECT_EQ(result.out, conversion_transcript(c.input, listing, "Job done!"));
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(read_bytes(path(listing)), "AsmPrgm\r\n1234");
        std::vector<std::string> expected = {"prog", c.look_alike, c.input, listing};
        if (c.look_alike.find('/') != std::string::npos)
            expected.erase(expected.begin() + 1);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(list_dir(dir), expected);
        fresh_dir();
    }
}

// The name's limit counts characters: bytes on POSIX, UTF-16 units on Windows.
TEST_F(Cli, NameLimitCountsTheSystemsCharacters)
{
    // 496 two-byte characters through four directories, as in LongestNameThatFits.
    const std::string e_acute = "\u00e9";
    std::string name;
    for (int i = 0; i < 4; ++i) {
        for (int k = 0; k < 99; ++k)
            name += e_acute;
        name += "/";
        mkdir(path(name).c_str(), 0755);
    }
    for (int k = 0; k < 92; ++k)
        name += e_acute;
    name += ".hex";
    write_bytes(path(name), PROG_HEX);
    run_result result = run({name});
    if (under_wine()) {
        std::string listing = name.substr(0, name.size() - 4) + "_83p.hex";
        EXPECT_EQ(result.out, conversion_transcript(name, listing, "Job done!"));
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(read_bytes(path(listing)), PROG_LISTING);
    } else {
        EXPECT_EQ(result.out, console_lines({BANNER, "", "File name too long!"}));
        EXPECT_EQ(result.status, 1);
    }
}

void earlier_listing(const std::string &dir)
{
    write_bytes(dir + "/prog_83p.hex", OLD_LISTING);
}

// A listing that cannot be written: the message, status 1, no temporary file,
// and whatever was there before untouched.
TEST_F(Cli, ListingFailuresLeaveNothingBehind)
{
    struct failure_case {
        const char *what;
        void (*set_up)(const std::string &dir);
        rlim_t file_size_limit;
        bool unprivileged;
        // Why the row cannot hold under wine, which runs only as root here and
        // so bypasses the directory's permissions; nullptr where it holds.
        // (There the read-only listing is the Windows read-only attribute, which
        // wine derives from the missing write bits.)
        const char *not_under_wine = nullptr;
    };
    const failure_case cases[] = {
        {"directory in the way",
         [](const std::string &d) { mkdir((d + "/prog_83p.hex").c_str(), 0755); }, RLIM_INFINITY,
         false},
        {"read-only listing",
         [](const std::string &d) {
             write_bytes(d + "/prog_83p.hex", OLD_LISTING);
             chmod((d + "/prog_83p.hex").c_str(), 0444);
             chmod(d.c_str(), 0777);
         },
         RLIM_INFINITY, true},
        {"read-only listing, run as root",
         [](const std::string &d) {
             write_bytes(d + "/prog_83p.hex", OLD_LISTING);
             chmod((d + "/prog_83p.hex").c_str(), 0444);
         },
         RLIM_INFINITY, false},
        {"directory cannot be written",
         [](const std::string &d) {
             write_bytes(d + "/prog_83p.hex", OLD_LISTING);
             chmod((d + "/prog_83p.hex").c_str(), 0666);
             chmod(d.c_str(), 0555);
         },
         RLIM_INFINITY, true, "root may write into any directory"},
        {"disk full inside the header", earlier_listing, 4, false},
        {"disk full right after the header", earlier_listing, 9, false},
        {"disk full at a line break", earlier_listing, 22, false},
        {"disk full one byte short", earlier_listing, PROG_LISTING.size() - 1, false},
    };
    for (const failure_case &c : cases) {
        SCOPED_TRACE(c.what);
        if (under_wine() && c.not_under_wine) {
            std::printf("skipped under wine: %s: %s\n", c.what, c.not_under_wine);
            continue;
        }
        write_bytes(path("prog.hex"), PROG_HEX);
        chmod(path("prog.hex").c_str(), 0644);
        c.set_up(dir);
        std::vector<std::string> before = list_dir(dir);
        std::string old = read_bytes(path("prog_83p.hex")); // "" for a directory

        run_options options;
        options.args = {"prog.hex"};
        options.file_size_limit = c.file_size_limit;
        options.unprivileged = c.unprivileged;
        run_result result = run(options);
        EXPECT_EQ(result.out,
                  conversion_transcript("prog.hex", "prog_83p.hex", "Error writing file!"));
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(list_dir(dir), before);
        EXPECT_EQ(read_bytes(path("prog_83p.hex")), old);
        EXPECT_EQ(read_bytes(path("prog.hex")), PROG_HEX);
        fresh_dir();
    }
}

TEST_F(Cli, ListingOutsideAWritableFileSystem)
{
    // /proc refuses new files even to root.
    run_result result = run({"/proc/version"});
    EXPECT_EQ(result.out,
              conversion_transcript("/proc/version", "/proc/ver_83p.hex", "Error writing file!"));
    EXPECT_EQ(result.status, 1);
}

TEST_F(Cli, ReadErrorIsReportedAndLeavesNoListing)
{
    // Reading a process's memory at address 0 fails with an I/O error.
    ASSERT_EQ(symlink("/proc/self/mem", path("mem.hex").c_str()), 0);
    run_result result = run({"mem.hex"});
    EXPECT_EQ(result.out, conversion_transcript("mem.hex", "mem_83p.hex", "Error reading file!"));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"mem.hex"});
}

TEST_F(Cli, ListingIsWrittenWhateverStandardOutputIs)
{
    for (stdout_kind out : {STDOUT_CLOSED, STDOUT_DEV_FULL, STDOUT_BROKEN_PIPE}) {
        SCOPED_TRACE(out);
        write_bytes(path("prog.hex"), PROG_HEX);
        run_options options;
        options.args = {"prog.hex"};
        options.out = out;
        run_result result = run(options);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(read_bytes(path("prog_83p.hex")), PROG_LISTING);
        EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"prog.hex", "prog_83p.hex"}));
        fresh_dir();
    }
}

// A FIFO as the input holds a run open half-way. The test opens it for
// writing, and for reading too so that neither end waits for the other,
// before the program starts: wine, too, then reads what is fed.
int make_fifo(const std::string &path)
{
    if (mkfifo(path.c_str(), 0644) != 0)
        return -1;
    return open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

// Writes all of data, as fast as the program reads it; false if it stops.
bool feed(int fd, const std::string &data)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (std::size_t at = 0; at < data.size();) {
        ssize_t n = write(fd, data.data() + at, data.size() - at);
        if (n > 0) {
            at += static_cast<std::size_t>(n);
            continue;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        struct pollfd room = {fd, POLLOUT, 0};
        if ((n < 0 && errno != EAGAIN) || left.count() <= 0 ||
            poll(&room, 1, static_cast<int>(left.count())) <= 0)
            return false;
    }
    return true;
}

// The name a finished listing can be left under by a kill or a power cut:
// ".tvk_hex-link-*" on POSIX, "tvk_hex-*.tmp" on Windows; "" if none is.
std::string stale_temp(const std::vector<std::string> &names)
{
    for (const std::string &name : names)
        if (name.rfind(".tvk_hex-link-", 0) == 0 ||
            (name.rfind("tvk_hex-", 0) == 0 && name.size() > 4 &&
             name.compare(name.size() - 4, 4, ".tmp") == 0))
            return name;
    return "";
}

// The program's temporary listing: ".tvk_hex-*" on POSIX, "tvk_hex-*.tmp" on Windows.
bool is_temp_name(const std::string &name)
{
    return name.rfind(".tvk_hex-", 0) == 0 || name.rfind("tvk_hex-", 0) == 0;
}

// Sixteen-byte data records, as many as fit in about size bytes, and their listing.
std::string many_records(std::size_t size)
{
    const std::string record = ":10010000214601360121470136007EFE09D2190140\r\n";
    std::string records;
    while (records.size() + record.size() <= size)
        records += record;
    return records;
}

// What the program check says of them: the same record again and again.
std::vector<std::string> many_records_warnings(std::size_t size)
{
    const std::size_t records = many_records(size).size() / 45;
    std::string more = std::to_string(records - 2);
    if (more.size() > 3)
        more.insert(more.size() - 3, ",");
    std::string bytes = std::to_string(records * 16);
    for (std::size_t at = bytes.size(); at > 3; at -= 3)
        bytes.insert(at - 3, ",");
    return {"line 2: the record starts at 0100h, but the one before it ended at 0110h (and " +
                more +
                " more lines): the listing follows the file's order, not the addresses; sort the "
                "records and fill the gaps first (srec_cat ... -fill 0x00 -over ...).",
            "line 1: the program starts at 0100h, not at 9D95h, where the calculator runs it: "
            "assemble it with org 9D95h.",
            "the program is " + bytes +
                " bytes, more than the 8,811 a TI-83 Plus can run (9D95h "
                "to BFFFh); line 551 passes the limit: make it smaller."};
}

std::string listing_of_many_records(std::size_t size)
{
    const std::string data = "214601360121470136007EFE09D21901";
    std::string copied;
    for (std::size_t n = many_records(size).size() / 45; n > 0; --n)
        copied += data;
    std::string listing = "AsmPrgm\r\n";
    for (std::size_t i = 0; i < copied.size(); i += 12)
        listing += copied.substr(i, 12) + (i + 12 <= copied.size() ? "\r\n" : "");
    return listing;
}

// The preloaded library that makes the program use a named temporary file:
// the one built beside the tests, or a copy named by TVK_NO_TMPFILE_LIBRARY.
std::string no_tmpfile_library()
{
    const char *library = std::getenv("TVK_NO_TMPFILE_LIBRARY");
    return library ? library : TVK_NO_TMPFILE_LIBRARY;
}

// A signal part-way through a conversion: the earlier listing is only ever
// replaced by a rename, so it stays as it was, and the run never succeeds.
// An unnamed listing (O_TMPFILE, or on Windows one marked for deletion)
// vanishes with the process whatever ends it; a named temporary file is
// removed on every signal that can be caught.
TEST_F(Cli, InterruptedRunKeepsTheEarlierListing)
{
    struct interrupt_case {
        const char *what;
        int sig;
        bool named_temp; // O_TMPFILE refused: a named temporary file
        const char *not_under_wine = nullptr;
    };
    const char *const NAMED = "the Windows build has no named-file fallback: its temporary "
                              "listing is always marked for deletion";
    const char *const WINE_OWN = "wine uses this signal itself";
    const interrupt_case cases[] = {
        {"SIGINT (Ctrl+C on Windows)", SIGINT, false},
        {"SIGTERM", SIGTERM, false},
        {"SIGHUP", SIGHUP, false},
        {"SIGKILL", SIGKILL, false},
        {"SIGUSR1", SIGUSR1, false, WINE_OWN},
        {"SIGINT, named", SIGINT, true, NAMED},
        {"SIGTERM, named", SIGTERM, true, NAMED},
        {"SIGHUP, named", SIGHUP, true, NAMED},
        {"SIGQUIT, named", SIGQUIT, true, NAMED},
        {"SIGUSR1, named", SIGUSR1, true, NAMED},
        {"SIGUSR2, named", SIGUSR2, true, NAMED},
        {"SIGALRM, named", SIGALRM, true, NAMED},
        {"SIGXCPU, named", SIGXCPU, true, NAMED},
        {"SIGVTALRM, named", SIGVTALRM, true, NAMED},
        {"SIGPROF, named", SIGPROF, true, NAMED},
        {"SIGPWR, named", SIGPWR, true, NAMED},
        {"SIGKILL, named: cannot be caught", SIGKILL, true, NAMED},
    };
    const std::string part = many_records(4 << 20);
    for (const interrupt_case &c : cases) {
        SCOPED_TRACE(c.what);
        if (under_wine() && c.not_under_wine) {
            std::printf("skipped under wine: %s: %s\n", c.what, c.not_under_wine);
            continue;
        }
        int fifo = make_fifo(path("prog.hex"));
        ASSERT_GE(fifo, 0);
        earlier_listing(dir);
        run_options options;
        options.args = {"prog.hex"};
        if (c.named_temp)
            options.env = {"LD_PRELOAD=" + no_tmpfile_library(),
                           "ASAN_OPTIONS=verify_asan_link_order=0"};
        // Half-way, a named temporary file is there; an unnamed one is not.
        const bool temp_named = c.named_temp || under_wine();
        options.while_running = [&](pid_t pid) {
            EXPECT_TRUE(feed(fifo, part));
            bool seen = wait_until(
                [&] {
                    for (const std::string &name : list_dir(dir))
                        if (is_temp_name(name))
                            return true;
                    return false;
                },
                std::chrono::seconds(temp_named ? 10 : 0));
            EXPECT_EQ(seen, temp_named);
            kill(pid, c.sig);
        };
        run_result result = run(options);
        close(fifo);
        EXPECT_NE(result.status, 0);
        EXPECT_EQ(read_bytes(path("prog_83p.hex")), OLD_LISTING);
        if (under_wine()) // wine's server closes a killed process's files a moment later
            wait_until([&] { return list_dir(dir).size() == 2; }, std::chrono::seconds(5));
        std::vector<std::string> names = list_dir(dir);
        if (c.named_temp && c.sig == SIGKILL) {
            ASSERT_EQ(names.size(), 3u);
            EXPECT_TRUE(is_temp_name(names[0])) << names[0];
        } else {
            EXPECT_EQ(names, (std::vector<std::string>{"prog.hex", "prog_83p.hex"}));
        }
        fresh_dir();
    }
}

// SIGKILL at any moment of a run, from its start to its end: afterwards the
// listing is the earlier one or the whole new one, and nothing else is there.
TEST_F(Cli, KilledAtAnyMomentLeavesTheEarlierListingOrTheNewOne)
{
    const std::size_t size = 8 << 20;
    write_bytes(path("prog.hex"), many_records(size));
    const std::string listing = listing_of_many_records(size);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(run({"prog.hex"}).status, 0);
    auto whole_run = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(read_bytes(path("prog_83p.hex")), listing);

    const int kills = under_wine() ? 12 : 60;
    std::mt19937 random(12345);
    int old_kept = 0, new_complete = 0, between_link_and_rename = 0;
    for (int i = 0; i < kills; ++i) {
        SCOPED_TRACE(i);
        earlier_listing(dir);
        auto delay = whole_run * std::uniform_real_distribution<double>(0, 1.2)(random);
        run_options options;
        options.args = {"prog.hex"};
        // A kill during LeakSanitizer's check at the exit makes it complain.
        options.env = {"ASAN_OPTIONS=detect_leaks=0"};
        options.while_running = [&](pid_t pid) {
            std::this_thread::sleep_for(delay);
            kill(pid, SIGKILL);
        };
        run(options);
        if (under_wine()) // wine's server closes a killed process's files a moment later
            wait_until([&] { return list_dir(dir).size() == 2; }, std::chrono::seconds(5));
        std::string after = read_bytes(path("prog_83p.hex"));
        old_kept += after == OLD_LISTING;
        new_complete += after == listing;
        EXPECT_TRUE(after == OLD_LISTING || after == listing) << after.size() << " bytes";
        // Killed in the instant between making the finished listing one that
        // stays (naming it on POSIX, taking back its mark for deletion on
        // Windows) and renaming it over the earlier one: it holds the whole
        // new listing, and the next run removes it.
        std::vector<std::string> names = list_dir(dir);
        const std::string stale = names.size() == 3 ? stale_temp(names) : "";
        if (!stale.empty()) {
            ++between_link_and_rename;
            EXPECT_EQ(after, OLD_LISTING);
            EXPECT_EQ(read_bytes(path(stale)), listing);
            names.erase(std::find(names.begin(), names.end(), stale));
        }
        EXPECT_EQ(names, (std::vector<std::string>{"prog.hex", "prog_83p.hex"}));
    }
    std::printf("%d kills: %d left the earlier listing, %d the new one, %d between link and "
                "rename\n",
                kills, old_kept, new_complete, between_link_and_rename);
    ASSERT_EQ(run({"prog.hex"}).status, 0);
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"prog.hex", "prog_83p.hex"}));
}

// What a power cut or a kill can leave in that instant goes with the next
// run in the directory: exactly a name of that form holding a listing, and
// nothing else, whatever it looks like.
TEST_F(Cli, ClearsUpOnlyItsOwnLeftovers)
{
    struct leftover_case {
        std::string name;
        std::string contents; // "" for a directory
        bool removed_on_linux;
        bool removed_on_windows;
    };
    const std::string user_text = "a user's notes\n";
    const leftover_case cases[] = {
        // What this program leaves: Linux, then Windows.
        {".tvk_hex-link-Ab12Cd", PROG_LISTING, true, false},
        {"tvk_hex-0a1b2c3d.tmp", PROG_LISTING, false, true},
        // Look-alikes: prefixes, other lengths, alphabets and cases.
        {".tvk_hex-link-notes", user_text, false, false},
        {".tvk_hex-link-Ab12Cd7", PROG_LISTING, false, false},
        {".tvk_hex-link-Ab_2Cd", PROG_LISTING, false, false},
        {".TVK_HEX-link-Ab12Cd", PROG_LISTING, false, false},
        {".tvk_hex-link-Zz99Yy", user_text, false, false}, // the form, but no listing
        {".tvk_hex-link-Dd44Ee", "", false, false},        // a directory
        {".tvk_hex-Ab12Cd", "another run's listing, half-way", false, false},
        {"tvk_hex-notes.tmp", user_text, false, false},
        {"TVK_HEX-build log.TMP", user_text, false, false},
        {"tvk_hex-1A1B2C3D.tmp", PROG_LISTING, false, false},
        {"TVK_HEX-2a1b2c3d.tmp", PROG_LISTING, false, false},
        {"tvk_hex-3a1b2c3.tmp", PROG_LISTING, false, false},
        {"tvk_hex-4a1b2c3d.TMP", PROG_LISTING, false, false},
        {"tvk_hex-5a1b2c3d.tmp", user_text, false, false},
        {"tvk_hex-6a1b2c3d.tmp", "", false, false},
    };
    for (bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "an earlier listing" : "no earlier listing");
        write_bytes(path("prog.hex"), PROG_HEX);
        if (earlier)
            earlier_listing(dir);
        for (const leftover_case &c : cases) {
            if (c.contents.empty())
                mkdir(path(c.name).c_str(), 0755);
            else
                write_bytes(path(c.name), c.contents);
        }
        // A link to a leftover's contents is no leftover either.
        ASSERT_EQ(symlink("prog_83p.hex", path(".tvk_hex-link-Sy12Cd").c_str()), 0);
        std::vector<std::string> after = {".tvk_hex-link-Sy12Cd", "prog.hex", "prog_83p.hex"};
        for (const leftover_case &c : cases)
            if (!(under_wine() ? c.removed_on_windows : c.removed_on_linux))
                after.push_back(c.name);
        std::sort(after.begin(), after.end());

        EXPECT_EQ(run({"prog.hex"}).status, 0);
        EXPECT_EQ(list_dir(dir), after);
        for (const leftover_case &c : cases)
            if (!c.contents.empty() &&
                std::find(after.begin(), after.end(), c.name) != after.end()) {
                EXPECT_EQ(read_bytes(path(c.name)), c.contents) << c.name;
            }
        fresh_dir();
    }
}

// Eight runs at once in one folder, on one input and on inputs of their own,
// round after round: every run succeeds and every listing is whole.
TEST_F(Cli, RunsAtOnceInOneFolderAllSucceed)
{
    constexpr int RUNS = 8;
    const int rounds = under_wine() ? 10 : 25;
    const std::size_t size = 64 << 10;
    const std::string listing = listing_of_many_records(size);
    std::vector<std::string> inputs;
    for (int i = 0; i < RUNS; ++i)
        inputs.push_back(i < RUNS / 2 ? "prog.hex" : "prog" + std::to_string(i) + ".hex");
    std::vector<std::string> names;
    for (const std::string &input : inputs) {
        write_bytes(path(input), many_records(size));
        std::string listing_name = input.substr(0, input.size() - 4) + "_83p.hex";
        for (const std::string &name : {input, listing_name})
            if (std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    tool_command(false); // wine's server, started once before the threads
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        std::vector<run_result> results(RUNS);
        std::vector<std::thread> runs;
        for (int i = 0; i < RUNS; ++i)
            runs.emplace_back([&, i] {
                run_options options;
                options.args = {inputs[static_cast<std::size_t>(i)]};
                options.dir = dir;
                results[static_cast<std::size_t>(i)] = run_tool(options);
            });
        for (std::thread &t : runs)
            t.join();
        for (int i = 0; i < RUNS; ++i) {
            const std::string &input = inputs[static_cast<std::size_t>(i)];
            const run_result &r = results[static_cast<std::size_t>(i)];
            std::string listing_name = input.substr(0, input.size() - 4) + "_83p.hex";
            EXPECT_EQ(r.status, 0) << input;
            EXPECT_EQ(r.out, conversion_transcript(input, listing_name, "Job done!",
                                                   many_records_warnings(size)));
            EXPECT_TRUE(read_bytes(path(listing_name)) == listing) << listing_name;
        }
        EXPECT_EQ(list_dir(dir), names);
    }
}

// One run's rename is held back for a second and a half (strace's fault
// injection) while another run in the folder starts and clears up: the
// second waits for the first to finish naming its listing, and both succeed.
TEST_F(Cli, AHeldBackRenameSurvivesAnotherRunsClearUp)
{
    if (under_wine())
        GTEST_SKIP() << "wine renames in its server, out of strace's reach; on Windows a live "
                        "run's temporary file is open and cannot be deleted";
    REQUIRE_TOOL("strace", "strace");
    write_bytes(path("prog.hex"), PROG_HEX);
    write_bytes(path("other.hex"), PROG_HEX);
    earlier_listing(dir); // so the first run names its listing through a link name
    run_options held;
    held.args = {"prog.hex"};
    held.wrapper = {"strace",
                    "-f",
                    "-qq",
                    "-o",
                    "/dev/null",
                    "-e",
                    "inject=rename,renameat,renameat2:delay_enter=1500000"};
    // An ASan build's own start-up is not to be traced into a failure.
    held.env = {"ASAN_OPTIONS=detect_leaks=0"};
    run_result other;
    held.while_running = [&](pid_t) {
        bool linked = wait_until(
            [&] {
                for (const std::string &name : list_dir(dir))
                    if (name.rfind(".tvk_hex-link-", 0) == 0)
                        return true;
                return false;
            },
            std::chrono::seconds(20));
        EXPECT_TRUE(linked) << "the held-back run never made its link name";
        run_options options;
        options.args = {"other.hex"};
        options.dir = dir;
        other = run_tool(options);
    };
    run_result first = run(held);
    EXPECT_EQ(first.out, conversion_transcript("prog.hex", "prog_83p.hex", "Job done!"));
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(other.out, conversion_transcript("other.hex", "other_83p.hex", "Job done!"));
    EXPECT_EQ(other.status, 0);
    EXPECT_EQ(read_bytes(path("prog_83p.hex")), PROG_LISTING);
    EXPECT_EQ(read_bytes(path("other_83p.hex")), PROG_LISTING);
    EXPECT_EQ(list_dir(dir),
              (std::vector<std::string>{"other.hex", "other_83p.hex", "prog.hex", "prog_83p.hex"}));
}

// Runs a shell command; its standard output, or nullopt when it fails.
std::optional<std::string> command_output(const std::string &command)
{
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return std::nullopt;
    std::string out;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    if (pclose(pipe) != 0)
        return std::nullopt;
    return out;
}

// A file's owner, group, mode and POSIX ACL as getfacl shows them.
std::string permissions(const std::string &file)
{
    struct stat st;
    if (stat(file.c_str(), &st) != 0)
        return "missing";
    std::optional<std::string> acl = command_output("getfacl -n -p --omit-header '" + file + "'");
    return std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " +
           std::to_string(st.st_mode & 07777) + "\n" + acl.value_or("getfacl failed");
}

// A replaced listing keeps its owner, mode and ACL exactly; a new one gets
// what any new file in its folder gets, from the umask or the folder's
// default ACL, also where O_TMPFILE is refused.
TEST_F(Cli, PermissionsAreThoseOfTheFolderOrOfTheEarlierListing)
{
    if (under_wine())
        GTEST_SKIP() << "Windows files have no POSIX owner, mode or ACL to keep";
    REQUIRE_TOOL("setfacl", "acl");
    if (!command_output("setfacl -m u:65534:r '" + dir + "'"))
        GTEST_SKIP() << "the file system of " << dir << " has no POSIX ACLs";
    struct permission_case {
        const char *what;
        const char *folder_default_acl; // nullptr: none
        const char *earlier_acl;        // nullptr: no earlier listing; "": one without an ACL
        bool no_tmpfile;
    };
    const permission_case cases[] = {
        {"new, umask only", nullptr, nullptr, false},
        {"new, the folder's default ACL", "u:65534:rw,g::-,o::-", nullptr, false},
        {"new, the folder's default ACL, O_TMPFILE refused", "u:65534:rw,g::-,o::-", nullptr, true},
        {"replaced, named entries and a mask", nullptr, "u:65534:rw,g:65534:r,g::r,m::rw,o::-",
         false},
        {"replaced, its ACL, O_TMPFILE refused", nullptr, "u:65534:rw,g::r,m::rw,o::-", true},
        {"replaced, no ACL in a folder with a default ACL", "u:65534:rw,o::-", "", false},
        {"replaced, an ACL other than the folder's default", "u:65534:rw,o::-",
         "u:65534:r,g::rw,o::r", false},
    };
    const mode_t mask = umask(027);
    for (const permission_case &c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes(path("prog.hex"), PROG_HEX);
        const std::string q = "'" + dir + "'";
        if (c.folder_default_acl) {
            ASSERT_TRUE(
                command_output(std::string("setfacl -d -m ") + c.folder_default_acl + " " + q));
        }
        std::string expected;
        if (c.earlier_acl) {
            earlier_listing(dir);
            chmod(path("prog_83p.hex").c_str(), 0640);
            if (geteuid() == 0) {
                ASSERT_EQ(chown(path("prog_83p.hex").c_str(), NOBODY_ID, NOBODY_ID), 0);
            }
            if (*c.earlier_acl) {
                ASSERT_TRUE(command_output(std::string("setfacl -m ") + c.earlier_acl + " '" +
                                           path("prog_83p.hex") + "'"));
            } else {
                ASSERT_TRUE(command_output("setfacl -b '" + path("prog_83p.hex") + "'"));
            }
            expected = permissions(path("prog_83p.hex"));
        } else {
            write_bytes(path("touched"), "");
            expected = permissions(path("touched"));
            std::remove(path("touched").c_str());
        }
        run_options options;
        options.args = {"prog.hex"};
        if (c.no_tmpfile)
            options.env = {"LD_PRELOAD=" + no_tmpfile_library(),
                           "ASAN_OPTIONS=verify_asan_link_order=0"};
        EXPECT_EQ(run(options).status, 0);
        EXPECT_EQ(read_bytes(path("prog_83p.hex")), PROG_LISTING);
        EXPECT_EQ(permissions(path("prog_83p.hex")), expected);
        fresh_dir();
    }
    umask(mask);
}

// A block device, given directly or through a link, is no input: a loop
// device over an image that holds Intel HEX records.
TEST_F(Cli, RefusesABlockDevice)
{
    if (under_wine())
        GTEST_SKIP() << "on Windows a disk is reached only by a \\\\.\\ name, refused as a "
                        "device; wine opens a Unix block device as a file";
    if (geteuid() != 0)
        GTEST_SKIP() << "a loop device needs root";
    REQUIRE_TOOL("losetup", "mount");
    write_bytes(path("image"), PROG_HEX + std::string(64 << 10, '\0'));
    std::optional<std::string> attached =
        command_output("losetup -f --show '" + path("image") + "' 2> /dev/null");
    if (!attached || attached->size() < 2)
        GTEST_SKIP() << "no loop device could be set up here";
    const std::string device = attached->substr(0, attached->size() - 1); // less the line break
    struct detacher {
        std::string device;
        ~detacher() { std::system(("losetup -d '" + device + "'").c_str()); }
    } detach{device};
    ASSERT_EQ(symlink(device.c_str(), path("disk.hex").c_str()), 0);
    const std::vector<std::string> before = list_dir(dir);
    for (const std::string &arg : {device, std::string("disk.hex")}) {
        SCOPED_TRACE(arg);
        const std::string listing = arg.substr(0, arg.size() - 4) + "_83p.hex";
        run_result result = run({arg});
        EXPECT_EQ(result.out, console_lines({BANNER, "", "Error opening file!"}));
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(list_dir(dir), before);
        struct stat st;
        if (arg[0] == '/') {
            EXPECT_NE(stat(listing.c_str(), &st), 0) << "a listing was written: " << listing;
            std::remove(listing.c_str());
        }
    }
}

// Inputs of unusual kinds convert in full, and the input is never changed.
TEST_F(Cli, UnusualInputsConvertInFull)
{
    struct input_case {
        const char *what;
        std::string bytes;
        std::string listing;
        std::vector<std::string> warnings;
        bool fifo = false;            // the input is a FIFO, fed while the program runs
        bool listing_is_link = false; // the listing's name is a symbolic link to the input
    };
    std::string one_line = ":10000000";
    std::string one_line_listing = "AsmPrgm\r\n";
    for (int i = 0; i < 100000; ++i) {
        one_line += "ABCDEFGHIJKL";
        one_line_listing += "ABCDEFGHIJKL\r\n";
    }
    one_line += "CS"; // the checksum
    const std::string no_data = "the file holds no data records, so the listing is empty: convert "
                                "the .hex file your assembler wrote.";
    const input_case cases[] = {
        {"empty file", "", "AsmPrgm\r\n", {no_data}},
        {"only NUL bytes",
         std::string(1 << 20, '\0'),
         "AsmPrgm\r\n",
         {"line 1 is not an Intel HEX record: convert the .hex file your assembler wrote.",
          no_data}},
        {"one line of 1.2 MB without a line break",
         one_line,
         one_line_listing,
         {"line 1 holds 0x47, which is not a hex digit: the file is damaged or was edited; "
          "assemble the program again.",
          "line 1: the program starts at 0000h, not at 9D95h, where the calculator runs it: "
          "assemble it with org 9D95h.",
          "the program is 600,000 bytes, more than the 8,811 a TI-83 Plus can run (9D95h to "
          "BFFFh); line 1 passes the limit: make it smaller."}},
        {"a FIFO", PROG_HEX, PROG_LISTING, {}, true},
        {"listing name links to the input", PROG_HEX, PROG_LISTING, {}, false, true},
    };
    for (const input_case &c : cases) {
        SCOPED_TRACE(c.what);
        run_options options;
        options.args = {"prog.hex"};
        if (c.fifo) {
            int fifo = make_fifo(path("prog.hex"));
            ASSERT_GE(fifo, 0);
            options.while_running = [&c, fifo](pid_t) {
                EXPECT_TRUE(feed(fifo, c.bytes));
                // Closed once all is read: data left in a FIFO that nobody
                // holds open is lost.
                EXPECT_TRUE(wait_until(
                    [fifo] {
                        int unread = 0;
                        return ioctl(fifo, FIONREAD, &unread) == 0 && unread == 0;
                    },
                    std::chrono::seconds(20)));
                close(fifo);
            };
        } else {
            write_bytes(path("prog.hex"), c.bytes);
        }
        if (c.listing_is_link) {
            ASSERT_EQ(symlink("prog.hex", path("prog_83p.hex").c_str()), 0);
        }

        run_result result = run(options);
        EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"prog.hex", "prog_83p.hex"}));
        EXPECT_TRUE(c.fifo || read_bytes(path("prog.hex")) == c.bytes) << "input changed";
        if (c.listing_is_link && under_wine()) {
            // wine follows the link and will not rename over a file that is
            // open, the input here: the run fails and changes nothing.
            EXPECT_EQ(result.out,
                      conversion_transcript("prog.hex", "prog_83p.hex", "Error writing file!"));
            EXPECT_EQ(result.status, 1);
            fresh_dir();
            continue;
        }
        EXPECT_EQ(result.out,
                  conversion_transcript("prog.hex", "prog_83p.hex", "Job done!", c.warnings));
        EXPECT_EQ(result.status, 0);
        EXPECT_TRUE(read_bytes(path("prog_83p.hex")) == c.listing) << "listing differs";
        struct stat st;
        ASSERT_EQ(lstat(path("prog_83p.hex").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)); // a link is replaced, not written through
        fresh_dir();
    }
}

} // namespace
