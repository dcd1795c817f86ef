// The program's run: console dialogue, the listing written through a file
// that takes the listing's name only when complete, and an exit status that
// tells success from failure.
#include "driver.h"

#include <cstdio>
#include <string>

#include "platform.h"
#include "tvk_hex.h"

namespace {

constexpr char BANNER[] = "- TVK Intel Hex to Raw Hex Converter (Beta) -";
constexpr char USAGE_TITLE[] = "Proper usage:";
constexpr char USAGE_LINE[] = "\ttvk_hex [filename(.hex)]";
constexpr char NAME_TOO_LONG[] = "File name too long!";
constexpr char OPEN_ERROR[] = "Error opening file!";
constexpr char CONVERTING[] = "Converting:";
constexpr char OUTPUTTING[] = "Outputting raw hex to:";
constexpr char JOB_DONE[] = "Job done!";
constexpr char READ_ERROR[] = "Error reading file!";
constexpr char WRITE_ERROR[] = "Error writing file!";
constexpr char WARNING_PREFIX[] = "Warning: ";

// Input is read this much at a time; memory use does not depend on the file,
// and a small file touches only the pages it needs.
constexpr std::size_t READ_BLOCK_SIZE = 1024 * 1024;
char input_block[READ_BLOCK_SIZE];
char listing_block[listing_capacity(READ_BLOCK_SIZE)];

enum extract_result { EXTRACT_OK, EXTRACT_READ_ERROR, EXTRACT_WRITE_ERROR };

// Shows line_breaks line breaks and flushes, so that everything is on screen
// before any wait. A console that cannot be written is ignored.
void end_lines(int line_breaks)
{
    for (int i = 0; i < line_breaks; ++i)
        std::fputc('\n', stdout);
    std::fflush(stdout);
}

void say(const char *text, int line_breaks)
{
    std::fputs(text, stdout);
    end_lines(line_breaks);
}

void say_name(const os_char *name, int line_breaks)
{
    show_name(name);
    end_lines(line_breaks);
}

// Writes the whole listing from the open input to the open output, and
// checks the program on the way.
extract_result extract_raw_hex(os_file input, os_file output, check_state &check)
{
    extract_state state;
    check_start(check);
    if (!write_file(output, listing_block, extract_start(state, listing_block)))
        return EXTRACT_WRITE_ERROR;
    while (!state.ended) {
        std::ptrdiff_t got = read_file(input, input_block, READ_BLOCK_SIZE);
        if (got < 0)
            return EXTRACT_READ_ERROR;
        if (got == 0)
            break;
        std::size_t size = static_cast<std::size_t>(got);
        std::size_t n = extract_block(state, input_block, size, listing_block);
        if (!write_file(output, listing_block, n))
            return EXTRACT_WRITE_ERROR;
        check_block(check, input_block, size);
    }
    check_finish(check);
    std::size_t n = extract_finish(state, listing_block);
    return write_file(output, listing_block, n) ? EXTRACT_OK : EXTRACT_WRITE_ERROR;
}

// A failure never leaves a partial listing or harms one that was there before.
extract_result write_listing(os_file input, const os_char *listing_name, check_state &check)
{
    os_file output = begin_listing(listing_name);
    if (output == NO_FILE)
        return EXTRACT_WRITE_ERROR;
    extract_result result = extract_raw_hex(input, output, check);
    if (result != EXTRACT_OK)
        discard_listing(output);
    else if (!commit_listing(output, listing_name))
        result = EXTRACT_WRITE_ERROR;
    return result;
}

// One line for each kind of problem the check found, then an empty line;
// nothing where it found none.
void show_warnings(const check_state &check)
{
    char text[WARNING_CAPACITY];
    bool any = false;
    for (unsigned kind = 0; kind < CHECK_KINDS; ++kind) {
        if (check_warning(check, static_cast<check_kind>(kind), text) == 0)
            continue;
        std::fputs(WARNING_PREFIX, stdout);
        say(text, 1);
        any = true;
    }
    if (any)
        end_lines(1);
}

} // namespace

int run_converter(int argc, char **argv)
{
    init_platform();
    os_char **args = command_line(argc, argv);
    clear_console();
    say(BANNER, 2);
    if (argc < 2) {
        say(USAGE_TITLE, 2);
        say(USAGE_LINE, 1);
        wait_for_key();
        return EXIT_STATUS_FAILED;
    }
    const os_char *input_name = args[1];
    if (std::char_traits<os_char>::length(input_name) > MAX_INPUT_NAME_CHARS) {
        say(NAME_TOO_LONG, 1);
        return EXIT_STATUS_FAILED;
    }

    os_file input = open_input_file(input_name);
    if (input == NO_FILE) {
        say(OPEN_ERROR, 1);
        return EXIT_STATUS_FAILED;
    }
    say(CONVERTING, 1);
    say_name(input_name, 2);

    os_char output_name[NAME_BUFFER_SIZE];
    derive_output_name(input_name, output_name); // fits: the length was checked
    say(OUTPUTTING, 1);
    say_name(output_name, 2);

    check_state check;
    extract_result result = write_listing(input, output_name, check);
    close_file(input);
    if (result == EXTRACT_OK) {
        show_warnings(check);
        say(JOB_DONE, 1);
    } else {
        say(result == EXTRACT_READ_ERROR ? READ_ERROR : WRITE_ERROR, 1);
    }
    wait_for_key();
    return result == EXTRACT_OK ? EXIT_STATUS_OK : EXIT_STATUS_FAILED;
}
