// Win32 side of the platform layer: console, key wait and files, with names
// in UTF-16 from the command line to the file system.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "platform.h"

// The mingw-w64 start-up code leaves * and ? in arguments alone.
extern "C" {
int _dowildcard = 0;
}

namespace {

constexpr wchar_t CLEAR_ARGUMENTS[] = L" /c CLS";
constexpr wchar_t FALLBACK_INTERPRETER[] = L"\\cmd.exe"; // in the system directory
constexpr wchar_t TEMP_PREFIX[] = L"tvk_hex-";
constexpr wchar_t TEMP_SUFFIX[] = L".tmp";
constexpr std::size_t TEMP_UNIQUE_CHARS = 8; // lower-case hexadecimal digits
constexpr wchar_t TEMP_UNIQUE_DIGITS[] = L"0123456789abcdef";
constexpr char LISTING_START[] = "AsmPrgm\r\n"; // how every finished listing starts
constexpr wchar_t LONG_PREFIX[] = L"\\\\?\\";
constexpr wchar_t LONG_UNC_PREFIX[] = L"\\\\?\\UNC\\";
constexpr wchar_t DEVICE_PREFIX[] = L"\\\\.\\";
constexpr wchar_t PIPE_NAMESPACE[] = L"pipe\\";
constexpr int TEMP_NAME_TRIES = 100;
constexpr int REPLACE_TRIES = 50; // 50 x 20 ms: a second for whoever holds the listing
constexpr DWORD REPLACE_RETRY_MS = 20;
constexpr DWORD SHARE_READ_WRITE = FILE_SHARE_READ | FILE_SHARE_WRITE; // no delete, no rename
constexpr DWORD MAX_CHUNK = 1u << 30;
constexpr wchar_t CONTROL_SHOWN_AS = L'?';
constexpr wchar_t DEL = 0x7F;
constexpr wchar_t C1_FIRST = 0x80; // the 8-bit controls, U+0080-U+009F
constexpr wchar_t C1_LAST = 0x9F;
// What an interrupted run exits with, as Windows itself does for Ctrl+C.
constexpr UINT INTERRUPTED_EXIT_STATUS = 0xC000013Au;
// Names from this length on take the long form; shorter ones go as they are.
constexpr std::size_t LONG_NAME_CHARS = MAX_PATH - 12;

bool stdout_is_console = false;

// The listing being written; deleted by the system when the process ends,
// however it ends, until commit_listing takes that back.
std::wstring temp_name;
bool temp_delete_pending = false;

BOOL WINAPI exit_on_interrupt(DWORD)
{
    ExitProcess(INTERRUPTED_EXIT_STATUS);
}

bool starts_with(const std::wstring &s, const wchar_t *prefix)
{
    return s.compare(0, std::wcslen(prefix), prefix) == 0;
}

std::wstring full_path(const wchar_t *name)
{
    DWORD size = GetFullPathNameW(name, 0, nullptr, nullptr);
    std::wstring full(size, L'\0');
    DWORD got = size ? GetFullPathNameW(name, size, &full[0], nullptr) : 0;
    if (got == 0 || got >= size)
        return std::wstring();
    full.resize(got);
    return full;
}

// A name for the file calls: as given, or, since those stop at MAX_PATH
// characters, a long name made absolute with the \\?\ prefix.
std::wstring file_name(const wchar_t *name)
{
    std::wstring given(name);
    if (given.size() < LONG_NAME_CHARS || starts_with(given, LONG_PREFIX))
        return given;
    std::wstring full = full_path(name);
    if (full.empty() || starts_with(full, DEVICE_PREFIX))
        return given;
    if (starts_with(full, L"\\\\")) // \\server\share\...
        return LONG_UNC_PREFIX + full.substr(2);
    return LONG_PREFIX + full;
}

// Whether name stands for a device (CON, AUX, COM1, NUL.hex and the like),
// which Windows resolves to \\.\ names; pipes stay allowed.
bool names_a_device(const wchar_t *name)
{
    std::wstring full = full_path(name);
    if (!starts_with(full, DEVICE_PREFIX))
        return false;
    return CompareStringOrdinal(full.c_str() + std::wcslen(DEVICE_PREFIX),
                                static_cast<int>(std::wcslen(PIPE_NAMESPACE)), PIPE_NAMESPACE, -1,
                                TRUE) != CSTR_EQUAL;
}

HANDLE as_handle(os_file file)
{
    return reinterpret_cast<HANDLE>(file);
}

bool is_program(const wchar_t *path)
{
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// COMSPEC when it names a program, else cmd.exe from the system directory,
// never from the current one, where a downloaded archive could have put one.
std::wstring command_interpreter()
{
    wchar_t comspec[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"COMSPEC", comspec, MAX_PATH);
    if (n > 0 && n < MAX_PATH && is_program(comspec))
        return comspec;
    wchar_t system_dir[MAX_PATH];
    n = GetSystemDirectoryW(system_dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return std::wstring();
    return std::wstring(system_dir) + FALLBACK_INTERPRETER;
}

bool is_modifier_key(WORD key)
{
    switch (key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LSHIFT:
    case VK_RSHIFT:
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_LMENU:
    case VK_RMENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LWIN:
    case VK_RWIN:
        return true;
    default:
        return false;
    }
}

bool set_delete_pending(HANDLE file, bool pending)
{
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = pending ? TRUE : FALSE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

// Gives the open temporary listing the name listing (an absolute path),
// replacing any file of that name. Done by its handle, so the file stays open
// and no other run can remove it. A
// replace is refused while another program holds the old listing for a
// moment (another run replacing it too, a virus scanner, an indexer), so it
// is tried again for a while before it counts as failed.
bool rename_listing(HANDLE file, const std::wstring &listing)
{
    const DWORD name_bytes = static_cast<DWORD>(listing.size() * sizeof(wchar_t));
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
    FILE_RENAME_INFO *rename = reinterpret_cast<FILE_RENAME_INFO *>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = name_bytes;
    std::memcpy(rename->FileName, listing.data(), name_bytes);
    for (int attempt = 0;; ++attempt) {
        if (SetFileInformationByHandle(file, FileRenameInfo, rename,
                                       static_cast<DWORD>(buffer.size())))
            return true;
        DWORD error = GetLastError();
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) ||
            attempt == REPLACE_TRIES)
            return false;
        Sleep(REPLACE_RETRY_MS);
    }
}

// Where the directory part of name ends.
std::size_t directory_chars(const wchar_t *name)
{
    std::size_t n = 0;
    for (std::size_t i = 0; name[i]; ++i)
        if (name[i] == L'\\' || name[i] == L'/' || name[i] == L':')
            n = i + 1;
    return n;
}

// Exactly a temporary listing's name, in its case: the prefix, eight
// lower-case hexadecimal digits and the suffix. (The search pattern also
// matches other cases and short names.)
bool is_temp_name(const wchar_t *name)
{
    const std::size_t prefix_chars = std::wcslen(TEMP_PREFIX);
    if (std::wcslen(name) != prefix_chars + TEMP_UNIQUE_CHARS + std::wcslen(TEMP_SUFFIX) ||
        std::wcsncmp(name, TEMP_PREFIX, prefix_chars) != 0)
        return false;
    const wchar_t *unique = name + prefix_chars;
    return std::wcsspn(unique, TEMP_UNIQUE_DIGITS) == TEMP_UNIQUE_CHARS &&
           std::wcscmp(unique + TEMP_UNIQUE_CHARS, TEMP_SUFFIX) == 0;
}

// A plain file that starts as every finished listing does.
bool is_finished_listing(const std::wstring &path, DWORD attributes)
{
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                      FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_READONLY))
        return false;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, SHARE_READ_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    char start[sizeof LISTING_START - 1];
    DWORD got = 0;
    bool is_listing = GetFileType(file) == FILE_TYPE_DISK &&
                      ReadFile(file, start, sizeof start, &got, nullptr) && got == sizeof start &&
                      std::memcmp(start, LISTING_START, sizeof start) == 0;
    CloseHandle(file);
    return is_listing;
}

// Removes temporary listings that a kill or a power cut left in the instant
// after their mark for deletion was taken back and before their rename: only
// names of exactly that form that hold a finished listing. A live run's is
// open, without sharing for deletion, so it cannot be removed.
void remove_stale_temps(const std::wstring &directory)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((directory + TEMP_PREFIX + L"*" + TEMP_SUFFIX).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        std::wstring path = directory + found.cFileName;
        if (is_temp_name(found.cFileName) && is_finished_listing(path, found.dwFileAttributes))
            DeleteFileW(path.c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

} // namespace

void init_platform()
{
    SetConsoleCtrlHandler(exit_on_interrupt, TRUE);
    DWORD mode;
    stdout_is_console = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

wchar_t **command_line(int &argc, char **)
{
    wchar_t **args = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!args) {
        static wchar_t *none[] = {nullptr};
        argc = 0;
        return none;
    }
    return args;
}

void clear_console()
{
    // A redirected transcript gets exactly the messages, nothing else.
    if (!stdout_is_console)
        return;
    std::wstring interpreter = command_interpreter();
    if (interpreter.empty())
        return;
    std::wstring command = L"\"" + interpreter + L"\"" + CLEAR_ARGUMENTS;
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessW(interpreter.c_str(), &command[0], nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &process))
        return;
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

void show_name(const wchar_t *name)
{
    std::fflush(stdout);
    if (stdout_is_console) {
        // Characters, not bytes, so that any name shows as it is; never a
        // control character, 7-bit or 8-bit.
        std::wstring shown(name);
        for (wchar_t &c : shown)
            if (c < 0x20 || c == DEL || (c >= C1_FIRST && c <= C1_LAST))
                c = CONTROL_SHOWN_AS;
        DWORD written;
        WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), shown.c_str(),
                      static_cast<DWORD>(shown.size()), &written, nullptr);
        return;
    }
    int n = WideCharToMultiByte(CP_UTF8, 0, name, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return;
    std::string utf8(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, name, -1, &utf8[0], n, nullptr, nullptr);
    std::fputs(utf8.c_str(), stdout);
}

void wait_for_key()
{
    // Nobody would see why the program waits: no wait.
    if (!stdout_is_console)
        return;
    HANDLE console = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, SHARE_READ_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE)
        return;
    DWORD saved;
    if (GetConsoleMode(console, &saved)) {
        // No line input, no echo, no processed input: Ctrl+C is a key like any other.
        SetConsoleMode(console, 0);
        for (;;) {
            INPUT_RECORD event;
            DWORD got = 0;
            if (!ReadConsoleInputW(console, &event, 1, &got) || got == 0)
                break;
            if (event.EventType != KEY_EVENT || !event.Event.KeyEvent.bKeyDown)
                continue;
            const KEY_EVENT_RECORD &key = event.Event.KeyEvent;
            if (key.uChar.UnicodeChar != 0 || !is_modifier_key(key.wVirtualKeyCode))
                break;
        }
        SetConsoleMode(console, saved);
    }
    CloseHandle(console);
}

os_file open_input_file(const wchar_t *name)
{
    // A device is no file to convert, and opening a serial port can hang.
    if (names_a_device(name))
        return NO_FILE;
    // Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open.
    HANDLE file = CreateFileW(file_name(name).c_str(), GENERIC_READ, SHARE_READ_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return NO_FILE;
    DWORD type = GetFileType(file);
    if (type != FILE_TYPE_DISK && type != FILE_TYPE_PIPE) {
        CloseHandle(file);
        return NO_FILE;
    }
    return reinterpret_cast<os_file>(file);
}

std::ptrdiff_t read_file(os_file file, char *buffer, std::size_t size)
{
    DWORD got = 0;
    DWORD want = size > MAX_CHUNK ? MAX_CHUNK : static_cast<DWORD>(size);
    if (!ReadFile(as_handle(file), buffer, want, &got, nullptr))
        return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1; // a pipe's writer has finished
    return static_cast<std::ptrdiff_t>(got);
}

bool write_file(os_file file, const char *buffer, std::size_t size)
{
    while (size > 0) {
        DWORD put = 0;
        DWORD want = size > MAX_CHUNK ? MAX_CHUNK : static_cast<DWORD>(size);
        if (!WriteFile(as_handle(file), buffer, want, &put, nullptr) || put == 0)
            return false;
        buffer += put;
        size -= put;
    }
    return true;
}

bool close_file(os_file file)
{
    return CloseHandle(as_handle(file)) != 0;
}

os_file begin_listing(const wchar_t *listing_name)
{
    // Replaced only where it could be written; asked without opening it, so
    // that another run's rename over it is never refused.
    DWORD attributes = GetFileAttributesW(file_name(listing_name).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)))
        return NO_FILE;

    const std::size_t dir_chars = directory_chars(listing_name);
    remove_stale_temps(file_name(std::wstring(listing_name, dir_chars).c_str()));
    for (int attempt = 0; attempt < TEMP_NAME_TRIES; ++attempt) {
        wchar_t unique[9];
        std::swprintf(unique, sizeof unique / sizeof *unique, L"%08lx",
                      static_cast<unsigned long>(GetTickCount() ^ GetCurrentProcessId() << 12 ^
                                                 static_cast<DWORD>(attempt) * 7919u));
        std::wstring temp =
            std::wstring(listing_name, dir_chars) + TEMP_PREFIX + unique + TEMP_SUFFIX;
        temp_name = file_name(temp.c_str());
        HANDLE file = CreateFileW(temp_name.c_str(), GENERIC_WRITE | DELETE, SHARE_READ_WRITE,
                                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            temp_delete_pending = set_delete_pending(file, true);
            return reinterpret_cast<os_file>(file);
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            return NO_FILE;
    }
    return NO_FILE;
}

bool commit_listing(os_file listing, const wchar_t *listing_name)
{
    HANDLE file = as_handle(listing);
    if (!FlushFileBuffers(file) || (temp_delete_pending && !set_delete_pending(file, false))) {
        discard_listing(listing);
        return false;
    }
    // Until the rename, a kill leaves the file unmarked: the next run removes it.
    temp_delete_pending = false;
    if (!rename_listing(file, file_name(full_path(listing_name).c_str()))) {
        temp_delete_pending = set_delete_pending(file, true);
        discard_listing(listing);
        return false;
    }
    bool flushed = FlushFileBuffers(file) != 0; // the new name on the disk too
    bool closed = CloseHandle(file) != 0;
    return flushed && closed;
}

void discard_listing(os_file listing)
{
    CloseHandle(as_handle(listing));
    if (!temp_delete_pending) // where the file system could not mark it
        DeleteFileW(temp_name.c_str());
    temp_delete_pending = false;
}
