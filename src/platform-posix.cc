// POSIX side of the platform layer: terminal, signals and files.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "platform.h"
#include "tvk_hex.h"

namespace {

constexpr char CLEAR_SCREEN[] = "\033[H\033[2J"; // home, erase the screen; the scrollback stays
constexpr char TEMP_BASENAME[] = ".tvk_hex-XXXXXX";
// The name a finished unnamed listing has for an instant before it is renamed
// over the listing; one that a crash or a kill left behind is removed by the
// next run in that directory.
constexpr char LINK_BASENAME[] = ".tvk_hex-link-XXXXXX";
constexpr std::size_t TEMP_RANDOM_CHARS = 6; // the X's
constexpr std::size_t LINK_PREFIX_CHARS = sizeof LINK_BASENAME - 1 - TEMP_RANDOM_CHARS;
constexpr char TEMP_ALPHABET[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr char LINE_BREAK[] = "\r\n"; // after the listing's first line
constexpr int TEMP_NAME_TRIES = 100;
// A new listing gets what any new file there gets: the umask or the
// directory's default ACL takes from this.
constexpr mode_t NEW_FILE_MODE = 0666;
constexpr mode_t PERMISSION_BITS = 0777;
constexpr mode_t WRITE_BITS = 0222;
#ifdef __linux__
constexpr char ACL_ATTRIBUTE[] = "system.posix_acl_access";
constexpr std::size_t MAX_ATTRIBUTE_SIZE = 65536; // the kernel's limit for one attribute
#endif
constexpr char PROC_FD_DIR[] = "/proc/self/fd";
constexpr char PROC_FD_PREFIX[] = "/proc/self/fd/";
constexpr char CONTROL_SHOWN_AS = '?';
constexpr unsigned char DEL = 0x7F;
constexpr unsigned char C1_FIRST = 0x80; // the 8-bit controls, as bytes or as U+0080-U+009F
constexpr unsigned char C1_LAST = 0x9F;
constexpr unsigned char UTF8_C1_LEAD = 0xC2;    // U+0080-U+00BF: C2 and the byte itself
constexpr unsigned char UTF8_MORE_FIRST = 0x80; // every byte after a sequence's first
constexpr unsigned char UTF8_MORE_LAST = 0xBF;
constexpr unsigned char ESC = 0x1B;
constexpr unsigned char CSI_OPENER = '[';
constexpr unsigned char SS3_OPENER = 'O';
constexpr unsigned char CSI_FINAL_FIRST = 0x40; // a control sequence ends with 0x40-0x7E
constexpr unsigned char CSI_FINAL_LAST = 0x7E;
constexpr std::size_t LONGEST_KEY = 32;        // bytes of one key press, at most
constexpr cc_t KEY_REST_WAIT_DECISECONDS = 1;  // the rest of a key follows within this
constexpr std::size_t PATH_BUFFER_SIZE = 1024; // a listing's directory and a short name

// Signals whose default action ends the process and that can be caught. The
// real-time signals are added in init_platform.
const int TERMINATING_SIGNALS[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1,
    SIGSEGV,   SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

sigset_t terminating_signals;
// Held off while what the handlers undo is changed, and during a handler.
sigset_t blocked_signals;
bool stdout_is_terminal = false;
bool locale_is_utf8 = false;

// The valid UTF-8 sequences longer than one byte: the range of the first
// byte, the range of the second, and the length (the rest are 80-BF).
struct utf8_form {
    unsigned char first_min, first_max, second_min, second_max;
    std::size_t length;
};
const utf8_form UTF8_FORMS[] = {
    {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
    {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
    {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
};

// What a signal handler must undo: a named temporary listing, and the
// terminal's mode during the key wait.
char pending_temp[PATH_BUFFER_SIZE];
volatile sig_atomic_t temp_is_pending = 0;
int tty_fd = -1;
struct termios tty_saved_mode;
struct termios tty_wait_mode;
volatile sig_atomic_t tty_waiting = 0; // in the key wait
volatile sig_atomic_t tty_is_raw = 0;  // the terminal is in the wait's mode

// The listing being written: unnamed (O_TMPFILE) or under pending_temp.
bool listing_is_unnamed = false;
char listing_dir[PATH_BUFFER_SIZE];

void give_terminal_back()
{
    if (tty_is_raw)
        tcsetattr(tty_fd, TCSANOW, &tty_saved_mode);
    tty_is_raw = 0;
}

extern "C" void on_terminating_signal(int sig)
{
    if (temp_is_pending)
        unlink(pending_temp);
    give_terminal_back();
    signal(sig, SIG_DFL);
    raise(sig); // delivered once this handler returns, now with its default action
}

// Puts the terminal back in the wait's mode when the program is in the
// foreground again. Always set again: after a stop that no handler sees
// (SIGSTOP, SIGTTIN, SIGTTOU) the shell has set its own mode meanwhile.
void take_terminal_again()
{
    if (tty_waiting && tcgetpgrp(tty_fd) == getpgrp())
        tty_is_raw = tcsetattr(tty_fd, TCSANOW, &tty_wait_mode) == 0 ? 1 : 0;
}

void set_handler(int sig, void (*handler)(int))
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    action.sa_mask = blocked_signals; // one undo at a time
    action.sa_flags = SA_RESTART;
    sigaction(sig, &action, nullptr);
}

// A stop (kill -TSTP) during the key wait gives the terminal back while the
// program is stopped, and takes it again when it goes on.
extern "C" void on_stop(int)
{
    int saved_errno = errno;
    give_terminal_back();
    signal(SIGTSTP, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    raise(SIGTSTP); // stopped here until SIGCONT; an orphaned job is not stopped at all
    set_handler(SIGTSTP, on_stop);
    take_terminal_again();
    errno = saved_errno;
}

// Also after a stop by SIGSTOP or SIGTTIN, which no handler sees.
extern "C" void on_continue(int)
{
    int saved_errno = errno;
    take_terminal_again();
    errno = saved_errno;
}

// Catches sig unless something else already handles it: ignored since the
// start (nohup and the like), or a sanitizer's handler.
void catch_signal(int sig, void (*handler)(int), struct sigaction *old)
{
    if (sigaction(sig, nullptr, old) == 0 && old->sa_handler == SIG_DFL)
        set_handler(sig, handler);
}

void block_signals(sigset_t *old)
{
    sigprocmask(SIG_BLOCK, &blocked_signals, old);
}

void restore_signals(const sigset_t *old)
{
    sigprocmask(SIG_SETMASK, old, nullptr);
}

// Whether the terminal's programs take text as UTF-8: the codeset of the
// first of LC_ALL, LC_CTYPE and LANG that is set ("en_US.UTF-8", "C.utf8").
bool environment_is_utf8()
{
    const char *locale = nullptr;
    for (const char *variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        locale = std::getenv(variable);
        if (locale && *locale)
            break;
    }
    const char *codeset = locale ? std::strchr(locale, '.') : nullptr;
    if (!codeset)
        return false;
    // Case, '-' and '_' do not matter; a modifier (@euro) may follow.
    std::string_view wanted = "utf8";
    std::size_t matched = 0;
    for (const char *p = codeset + 1; *p && *p != '@'; ++p) {
        if (*p == '-' || *p == '_')
            continue;
        char c = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
        if (matched == wanted.size() || c != wanted[matched])
            return false;
        ++matched;
    }
    return matched == wanted.size();
}

// The length of the valid UTF-8 sequence at p; 0 where none starts there.
std::size_t utf8_sequence(const unsigned char *p)
{
    if (*p < 0x80)
        return 1;
    for (const utf8_form &form : UTF8_FORMS) {
        if (*p < form.first_min || *p > form.first_max)
            continue;
        if (p[1] < form.second_min || p[1] > form.second_max)
            return 0;
        for (std::size_t i = 2; i < form.length; ++i)
            if (p[i] < UTF8_MORE_FIRST || p[i] > UTF8_MORE_LAST)
                return 0; // a NUL ends the name here too
        return form.length;
    }
    return 0;
}

bool is_input_kind(mode_t mode)
{
    return S_ISREG(mode) || S_ISFIFO(mode);
}

ssize_t read_retrying(int fd, void *buffer, std::size_t size)
{
    ssize_t n;
    do
        n = read(fd, buffer, size);
    while (n < 0 && errno == EINTR);
    return n;
}

// The rest of a key that sends several bytes, read one at a time so that
// whatever is typed after the key stays for the shell.
void read_rest_of_key(unsigned char first)
{
    if (!tty_is_raw)
        return;
    struct termios rest = tty_wait_mode;
    rest.c_cc[VMIN] = 0;
    rest.c_cc[VTIME] = KEY_REST_WAIT_DECISECONDS;
    tcsetattr(tty_fd, TCSANOW, &rest);
    unsigned char c = 0;
    std::size_t got = 1;
    if (first == ESC) {
        // ESC alone, ESC and a character (Alt), ESC O and a character (SS3),
        // or ESC [ up to a final byte (CSI).
        if (read_retrying(tty_fd, &c, 1) == 1 && (c == CSI_OPENER || c == SS3_OPENER)) {
            bool csi = c == CSI_OPENER;
            for (++got; got < LONGEST_KEY && read_retrying(tty_fd, &c, 1) == 1; ++got)
                if (!csi || (c >= CSI_FINAL_FIRST && c <= CSI_FINAL_LAST))
                    break;
        }
    } else {
        // A UTF-8 character: as many continuation bytes as its first byte says.
        std::size_t more = first >= 0xF0 ? 3 : first >= 0xE0 ? 2 : first >= 0xC0 ? 1 : 0;
        for (; more > 0 && read_retrying(tty_fd, &c, 1) == 1; --more) {
        }
    }
    tcsetattr(tty_fd, TCSANOW, &tty_wait_mode);
}

void random_temp_name(char *name, std::size_t random_at, unsigned attempt)
{
    constexpr std::size_t ALPHABET_SIZE = sizeof TEMP_ALPHABET - 1;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    unsigned long long x = static_cast<unsigned long long>(now.tv_nsec) ^
                           (static_cast<unsigned long long>(getpid()) << 20) ^ attempt * 7919u;
    for (std::size_t i = 0; i < TEMP_RANDOM_CHARS; ++i) {
        name[random_at + i] = TEMP_ALPHABET[x % ALPHABET_SIZE];
        x = x / ALPHABET_SIZE + (x << 7) + 0x9E3779B97F4A7C15ull;
    }
}

// A hidden name in the listing's directory, in pending_temp; where the
// random part starts.
bool set_temp_name(const char *basename, std::size_t *random_at)
{
    std::size_t dir_chars = std::strlen(listing_dir);
    std::size_t base_chars = std::strlen(basename);
    if (dir_chars + 1 + base_chars + 1 > PATH_BUFFER_SIZE)
        return false;
    std::memcpy(pending_temp, listing_dir, dir_chars);
    pending_temp[dir_chars] = '/';
    std::memcpy(pending_temp + dir_chars + 1, basename, base_chars + 1);
    *random_at = dir_chars + 1 + base_chars - TEMP_RANDOM_CHARS;
    return true;
}

// Runs take an exclusive lock on the listing's directory around naming
// their listings and around clearing up, so a link name seen while holding
// it belongs to no live run: the kernel drops a dead run's lock. Returns the
// descriptor that holds it, or -1 where the file system has no such locks.
int lock_listing_dir()
{
    int fd = open(listing_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int locked;
    do
        locked = flock(fd, LOCK_EX);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void unlock_listing_dir(int lock)
{
    if (lock >= 0)
        close(lock);
}

// Exactly the form of LINK_BASENAME, with a random part of its alphabet.
bool is_link_name(const char *name)
{
    if (std::strncmp(name, LINK_BASENAME, LINK_PREFIX_CHARS) != 0)
        return false;
    const char *random = name + LINK_PREFIX_CHARS;
    return std::strlen(random) == TEMP_RANDOM_CHARS &&
           std::strspn(random, TEMP_ALPHABET) == TEMP_RANDOM_CHARS;
}

// A regular file that starts as every listing does.
bool is_finished_listing(int dir_fd, const char *name)
{
    struct stat st;
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return false;
    int fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    constexpr std::size_t HEADER_CHARS = sizeof LISTING_HEADER - 1;
    constexpr std::size_t START_CHARS = HEADER_CHARS + sizeof LINE_BREAK - 1;
    char start[START_CHARS];
    bool is_listing =
        fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        read_retrying(fd, start, START_CHARS) == static_cast<ssize_t>(START_CHARS) &&
        std::memcmp(start, LISTING_HEADER, HEADER_CHARS) == 0 &&
        std::memcmp(start + HEADER_CHARS, LINE_BREAK, START_CHARS - HEADER_CHARS) == 0;
    close(fd);
    return is_listing;
}

// Removes link names that an earlier run could not rename (a power cut or a
// kill between the two steps): only names of exactly that form, holding a
// listing, and only under the lock. Without the lock nothing is removed.
void remove_stale_links()
{
    int lock = lock_listing_dir();
    if (lock < 0)
        return;
    if (DIR *dir = opendir(listing_dir)) {
        int dir_fd = dirfd(dir);
        while (const struct dirent *entry = readdir(dir))
            if (is_link_name(entry->d_name) && is_finished_listing(dir_fd, entry->d_name))
                unlinkat(dir_fd, entry->d_name, 0);
        closedir(dir);
    }
    unlock_listing_dir(lock);
}

// Errors that say the file system cannot store a mode, an owner or an ACL
// (FAT, some FUSE and network file systems); the listing is written anyway.
bool cannot_store(int error)
{
    return error == ENOSYS || error == EOPNOTSUPP || error == EPERM
#if defined(ENOTSUP) && ENOTSUP != EOPNOTSUPP
           || error == ENOTSUP
#endif
        ;
}

// Gives the new listing the earlier listing's POSIX ACL, or none where that
// had none (a directory's default ACL gave the new file one).
bool copy_acl(int fd, const char *listing_name)
{
#ifdef __linux__
    static char acl[MAX_ATTRIBUTE_SIZE];
    ssize_t size = getxattr(listing_name, ACL_ATTRIBUTE, acl, sizeof acl);
    if (size >= 0)
        return fsetxattr(fd, ACL_ATTRIBUTE, acl, static_cast<std::size_t>(size), 0) == 0 ||
               cannot_store(errno);
    if (errno != ENODATA)
        return cannot_store(errno);
    return fremovexattr(fd, ACL_ATTRIBUTE) == 0 || errno == ENODATA || cannot_store(errno);
#else
    (void)fd;
    (void)listing_name;
    return true;
#endif
}

// The earlier listing's owner and group where the process may set them (as
// root), its ACL and its mode; false only on a failure other than the file
// system's inability to hold them.
bool keep_permissions(int fd, const char *listing_name, const struct stat &earlier)
{
    if (fchown(fd, earlier.st_uid, earlier.st_gid) != 0) {
        // not allowed: the listing becomes the runner's
    }
    if (!copy_acl(fd, listing_name))
        return false;
    return fchmod(fd, earlier.st_mode & PERMISSION_BITS) == 0 || cannot_store(errno);
}

// The directory part of name, or "." where it has none.
bool set_listing_dir(const char *name)
{
    const char *slash = std::strrchr(name, '/');
    if (!slash) {
        std::strcpy(listing_dir, ".");
        return true;
    }
    std::size_t n = slash == name ? 1 : static_cast<std::size_t>(slash - name);
    if (n >= PATH_BUFFER_SIZE)
        return false;
    std::memcpy(listing_dir, name, n);
    listing_dir[n] = '\0';
    return true;
}

// Flushes the directory, so that a new name in it survives a power cut.
bool sync_listing_dir()
{
    int fd = open(listing_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = fsync(fd) == 0 || errno == EINVAL; // some file systems cannot, and need not
    close(fd);
    return ok;
}

// Renames pending_temp over listing_name, or removes it; the caller blocks
// signals around it. errno tells why it failed.
bool rename_pending_over(const char *listing_name)
{
    bool ok = rename(pending_temp, listing_name) == 0;
    int rename_errno = errno;
    if (!ok)
        unlink(pending_temp);
    temp_is_pending = 0;
    errno = rename_errno;
    return ok;
}

// Gives the unnamed listing a name: listing_name itself where there is none
// yet, else a temporary name that is then renamed over it.
bool link_unnamed(int fd, const char *listing_name)
{
    char proc_path[sizeof PROC_FD_PREFIX + 3 * sizeof fd];
    std::snprintf(proc_path, sizeof proc_path, "%s%d", PROC_FD_PREFIX, fd);
    std::size_t random_at = 0;
    if (!set_temp_name(LINK_BASENAME, &random_at))
        return false;
    sigset_t old;
    block_signals(&old);
    int lock = lock_listing_dir(); // no other run clears up meanwhile
    bool ok = linkat(AT_FDCWD, proc_path, AT_FDCWD, listing_name, AT_SYMLINK_FOLLOW) == 0;
    for (unsigned attempt = 0; attempt < TEMP_NAME_TRIES && !ok && errno == EEXIST; ++attempt) {
        random_temp_name(pending_temp, random_at, attempt);
        if (linkat(AT_FDCWD, proc_path, AT_FDCWD, pending_temp, AT_SYMLINK_FOLLOW) != 0)
            continue; // EEXIST: another name
        temp_is_pending = 1;
        ok = rename_pending_over(listing_name);
        if (!ok)
            break;
    }
    unlock_listing_dir(lock);
    restore_signals(&old);
    return ok;
}

int open_named_temp()
{
    std::size_t random_at = 0;
    if (!set_temp_name(TEMP_BASENAME, &random_at))
        return -1;
    sigset_t old;
    block_signals(&old); // so the name is recorded before any handler runs
    int fd = -1;
    for (unsigned attempt = 0; attempt < TEMP_NAME_TRIES && fd < 0; ++attempt) {
        random_temp_name(pending_temp, random_at, attempt);
        fd = open(pending_temp, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, NEW_FILE_MODE);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    temp_is_pending = fd >= 0 ? 1 : 0;
    restore_signals(&old);
    return fd;
}

void remove_named_temp()
{
    sigset_t old;
    block_signals(&old);
    unlink(pending_temp);
    temp_is_pending = 0;
    restore_signals(&old);
}

} // namespace

void init_platform()
{
    sigemptyset(&terminating_signals);
    for (int sig : TERMINATING_SIGNALS)
        sigaddset(&terminating_signals, sig);
#ifdef SIGRTMIN
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        sigaddset(&terminating_signals, sig);
#endif
    blocked_signals = terminating_signals;
    for (int sig : {SIGTSTP, SIGCONT, SIGTTOU})
        sigaddset(&blocked_signals, sig);
    struct sigaction old;
    for (int sig = 1; sig < NSIG; ++sig)
        if (sigismember(&terminating_signals, sig) == 1)
            catch_signal(sig, on_terminating_signal, &old);
    // A console that goes away or a file-size limit must turn into write
    // errors, not end the run half-way.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    stdout_is_terminal = isatty(STDOUT_FILENO) == 1;
    locale_is_utf8 = environment_is_utf8();
}

char **command_line(int &, char **argv)
{
    return argv;
}

void clear_console()
{
    // A redirected transcript gets exactly the messages, nothing else; a
    // job in the background leaves the screen to the foreground.
    if (!stdout_is_terminal || tcgetpgrp(STDOUT_FILENO) != getpgrp())
        return;
    std::fputs(CLEAR_SCREEN, stdout);
    std::fflush(stdout);
}

void show_name(const char *name)
{
    if (!stdout_is_terminal) {
        std::fputs(name, stdout);
        return;
    }
    // A name must not reach the terminal as a control sequence, 7-bit or 8-bit.
    const unsigned char *p = reinterpret_cast<const unsigned char *>(name);
    while (*p) {
        std::size_t n = locale_is_utf8 ? utf8_sequence(p) : 1;
        bool control = n == 0 || *p < 0x20 || *p == DEL ||
                       (locale_is_utf8 ? n == 2 && *p == UTF8_C1_LEAD && p[1] <= C1_LAST
                                       : *p >= C1_FIRST && *p <= C1_LAST);
        if (control) {
            std::fputc(CONTROL_SHOWN_AS, stdout);
            p += n == 0 ? 1 : n; // a byte that starts no valid sequence is one '?'
        } else {
            std::fwrite(p, 1, n, stdout);
            p += n;
        }
    }
}

void wait_for_key()
{
    // Nobody would see why the program waits: no wait.
    if (!stdout_is_terminal)
        return;
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct termios saved;
    if (tcgetpgrp(fd) != getpgrp() || tcgetattr(fd, &saved) != 0) {
        close(fd); // in the background, the terminal is the shell's
        return;
    }
    // Only what a single key needs: input translation stays as it is, so that
    // keys typed after the key reach the shell as they would have anyway.
    struct termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;

    sigset_t old;
    block_signals(&old);
    tty_fd = fd;
    tty_saved_mode = saved;
    tty_wait_mode = raw;
    tty_is_raw = tcsetattr(fd, TCSANOW, &raw) == 0 ? 1 : 0;
    tty_waiting = tty_is_raw;
    struct sigaction old_stop, old_continue;
    catch_signal(SIGTSTP, on_stop, &old_stop);
    catch_signal(SIGCONT, on_continue, &old_continue);
    restore_signals(&old);

    if (tty_waiting) {
        unsigned char first = 0;
        if (read_retrying(fd, &first, 1) == 1 && (first == ESC || first >= 0xC0))
            read_rest_of_key(first);
    }

    block_signals(&old);
    give_terminal_back(); // what was typed after the key stays for the shell
    tty_waiting = 0;
    sigaction(SIGTSTP, &old_stop, nullptr);
    sigaction(SIGCONT, &old_continue, nullptr);
    tty_fd = -1;
    restore_signals(&old);
    close(fd);
}

os_file open_input_file(const char *name)
{
    // Only a file or a pipe: a device (a whole disk, say), a socket or a
    // directory is no file to convert. Looked at before opening it, since
    // opening one can wait or have effects of its own.
    struct stat st;
    if (stat(name, &st) != 0 || !is_input_kind(st.st_mode))
        return NO_FILE;
    int fd = open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return NO_FILE;
    if (fstat(fd, &st) != 0 || !is_input_kind(st.st_mode)) {
        close(fd);
        return NO_FILE;
    }
    return fd;
}

std::ptrdiff_t read_file(os_file file, char *buffer, std::size_t size)
{
    return read_retrying(static_cast<int>(file), buffer, size);
}

bool write_file(os_file file, const char *buffer, std::size_t size)
{
    while (size > 0) {
        ssize_t n = write(static_cast<int>(file), buffer, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        buffer += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool close_file(os_file file)
{
    return close(static_cast<int>(file)) == 0;
}

os_file begin_listing(const char *listing_name)
{
    struct stat existing;
    bool replacing = stat(listing_name, &existing) == 0;
    // The listing is replaced only where it could be written (not a
    // directory, not a read-only file); asked without opening it. A file
    // without any write permission is read-only for root too.
    if (replacing && (S_ISDIR(existing.st_mode) || (existing.st_mode & WRITE_BITS) == 0 ||
                      faccessat(AT_FDCWD, listing_name, W_OK, AT_EACCESS) != 0))
        return NO_FILE;
    if (!set_listing_dir(listing_name))
        return NO_FILE;
    remove_stale_links();

    // Unnamed until complete, so that nothing can be left behind; where the
    // system cannot, a hidden temporary name.
    int fd = -1;
#ifdef O_TMPFILE                        // Linux
    if (access(PROC_FD_DIR, X_OK) == 0) // naming it later goes through /proc
        fd = open(listing_dir, O_TMPFILE | O_WRONLY | O_CLOEXEC, NEW_FILE_MODE);
#endif
    listing_is_unnamed = fd >= 0;
    if (fd < 0)
        fd = open_named_temp();
    if (fd < 0)
        return NO_FILE;
    if (replacing && S_ISREG(existing.st_mode) && !keep_permissions(fd, listing_name, existing)) {
        discard_listing(fd);
        return NO_FILE;
    }
    return fd;
}

bool commit_listing(os_file listing, const char *listing_name)
{
    int fd = static_cast<int>(listing);
    if (fdatasync(fd) != 0) {
        discard_listing(listing);
        return false;
    }
    bool named;
    if (listing_is_unnamed) {
        named = link_unnamed(fd, listing_name);
        named = close(fd) == 0 && named;
    } else {
        if (close(fd) != 0) {
            remove_named_temp();
            return false;
        }
        sigset_t old;
        block_signals(&old);
        named = rename_pending_over(listing_name);
        restore_signals(&old);
    }
    return named && sync_listing_dir();
}

void discard_listing(os_file listing)
{
    close(static_cast<int>(listing));
    if (!listing_is_unnamed)
        remove_named_temp();
}
