// The console, process and file operations that differ between POSIX and
// Win32; platform-posix.cc and platform-win32.cc implement them.
#ifndef TVK_PLATFORM_H
#define TVK_PLATFORM_H

#include <cstddef>
#include <cstdint>

// A file name's unit: a byte on POSIX, a UTF-16 code unit on Windows, where
// names go to the file system exactly as the command line gave them.
#if defined(_WIN32)
typedef wchar_t os_char;
#else
typedef char os_char;
#endif

// An open file: a POSIX descriptor or a Win32 HANDLE.
typedef std::intptr_t os_file;
constexpr os_file NO_FILE = -1;

// Sets up the process before anything else runs (signals, console modes).
void init_platform();

// The command-line arguments as the platform's own names; sets argc.
os_char **command_line(int &argc, char **argv);

// Clears the visible console window, as far as there is one.
void clear_console();

// Shows a file name on the console: on a terminal, control characters are
// shown as '?'; redirected, the name's bytes (UTF-8 on Windows) go as they are.
void show_name(const os_char *name);

// Waits for one key press on the console keyboard itself, not on standard
// input. Returns at once where nobody can see the messages or press a key.
void wait_for_key();

// Opens an existing file for reading: not a directory, not a device. NO_FILE
// on failure.
os_file open_input_file(const os_char *name);

// Reads up to size bytes. Returns the count, 0 at the end, -1 on an error.
std::ptrdiff_t read_file(os_file file, char *buffer, std::size_t size);

// Writes all size bytes; false on any error.
bool write_file(os_file file, const char *buffer, std::size_t size);

// Closes the file; false when the close reports an error.
bool close_file(os_file file);

// Starts a new listing in the directory of listing_name, which is not touched
// until commit_listing: a file that no interruption can leave behind where
// the system allows it. Fails when an existing listing_name may not be
// replaced (read-only, a directory). One listing at a time.
os_file begin_listing(const os_char *listing_name);

// Makes the written listing durable, closes it and puts it in place of
// listing_name in one step. On failure the listing is discarded.
bool commit_listing(os_file listing, const os_char *listing_name);

// Closes and removes an unfinished listing.
void discard_listing(os_file listing);

#endif
