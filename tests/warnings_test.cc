// End-to-end tests of the program check's warnings: where they stand in the
// transcript, what they say, that the listing and the status do not change,
// and that nothing of the input reaches the console through them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

// pasmo's output for the example program, and its listing.
const std::string PROG = ":109D9500EF4045EF584521B49DEF0A45EF2E45218B\r\n"
                         ":109DA500C29DEF0A45EF7249EF4045EF5845C94856\r\n"
                         ":00000001FF\r\n";
// The data bytes of both records run together, six to a line after the AsmPrgm line, CRLF between
// lines and none after the last: 32 bytes give five full lines and a last line of two bytes, C948.
// The line break does not follow the record boundary, since the third line joins the end of the
// first record with the start of the second.
const std::string PROG_LISTING = "AsmPrgm\r\n"
                                 "EF4045EF5845\r\n"
                                 "21B49DEF0A45\r\n"
                                 "EF2E4521C29D\r\n"
                                 "EF0A45EF7249\r\n"
                                 "EF4045EF5845\r\n"
                                 "C948";
// Shared tail of the digit and byte-count warnings, appended after the part that names the line
// and the fault.
const std::string DAMAGED = ": the file is damaged or was edited; assemble the program again.";

// Keeps the input and output names fixed, so that each case gives only its warnings and the
// transcript's last line.
std::string transcript(const std::vector<std::string> &warnings, const std::string &last)
{
    return conversion_transcript("prog.hex", "prog_83p.hex", last, warnings);
}

// Each run writes the input as prog.hex in the fixture's directory and passes that bare name,
// which matches the names in transcript.
class Warnings : public ProgramInADirectory {
  protected:
    run_result run(const std::string &input)
    {
        write_bytes(dir + "/prog.hex", input);
        run_options options;
        options.args = {"prog.hex"};
        return ProgramInADirectory::run(options);
    }
};

TEST_F(Warnings, StandBetweenTheNamesAndJobDone)
{
    struct warning_case {
        const char *what;
        std::string input;
        std::vector<std::string> warnings;
        std::string listing; // "" where it is not looked at
    };
    const warning_case cases[] = {
        {"none", PROG, {}, PROG_LISTING},
        {"a wrong checksum, the listing as ever",
         ":109D9500EF4045EF584521B49DEF0A45EF2E45218C\r\n" + PROG.substr(45),
         {"line 1: wrong checksum: the file is damaged or was edited, and its listing could "
          "crash the calculator; assemble the program again."},
         PROG_LISTING},
        {"records swapped, LF only",
         ":109DA500C29DEF0A45EF7249EF4045EF5845C94856\n:"
         "109D9500EF4045EF584521B49DEF0A45EF2E45218B\n",
         {"line 2: the record starts at 9D95h, but the one before it ended at 9DB5h: the listing "
          "follows the file's order, not the addresses; sort the records and fill the gaps first "
          "(srec_cat ... -fill 0x00 -over ...).",
          "line 1: the program starts at 9DA5h, not at 9D95h, where the calculator runs it: "
          "assemble it with org 9D95h."},
         ""},
        {"the header of a file, at 9D93h",
         ":039D9300BB6DC9DC\r\n:00000001FF\r\n",
         {"line 1: the program starts with BB6Dh, the header of a program sent as a file; typed "
          "in, the AsmPrgm line takes its place: assemble it at 9D95h without those two bytes."},
         "AsmPrgm\r\nBB6DC9"},
        {"every kind of line fault, each said once",
         "hello\r\n:109D9500EF4045EF58G521B49DEF0A45EF2E45218B\r\n:0\r\n:02000000AABB00\r\n"
         "world\r\n:00000001FE\r\n",
         {"line 1 is not an Intel HEX record (and 1 more line): convert the .hex file your "
          "assembler wrote.",
          "line 2 holds 0x47, which is not a hex digit" + DAMAGED,
          "line 3: the byte count does not match the record's length" + DAMAGED,
          "line 4: wrong checksum (and 1 more line): the file is damaged or was edited, and its "
          "listing could crash the calculator; assemble the program again.",
          "line 4: the record starts at 0000h, but the one before it ended at 9DA5h: the listing "
          "follows the file's order, not the addresses; sort the records and fill the gaps first "
          "(srec_cat ... -fill 0x00 -over ...)."},
         ""},
        {"no data",
         ":020000040000FA\r\n:00000001FF\r\n",
         {"the file holds no data records, so the listing is empty: convert the .hex file your "
          "assembler wrote."},
         "AsmPrgm\r\n"},
    };
    for (const warning_case &c : cases) {
        SCOPED_TRACE(c.what);
        run_result result = run(c.input);
        EXPECT_EQ(result.out, transcript(c.warnings, "Job done!"));
        // Warnings alone never make the run fail; the status stays 0.
        EXPECT_EQ(result.status, 0);
        // Cases whose listing is left empty check only the transcript.
        if (!c.listing.empty()) {
            EXPECT_EQ(read_bytes(dir + "/prog_83p.hex"), c.listing);
        }
    }
}

// A character of the input is named by its code: a record holding a
// terminal's control sequence, or markup, reaches the console as text.
TEST_F(Warnings, NameCharactersByTheirCodes)
{
    run_result result = run(":109D9500EF40\x1b]0;pwned\x07"
                            "21B49DEF0A45EF2E45218B\r\n"
                            ":109DA500<script>EF7249EF4045EF5845C94856\r\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find("line 1 holds 0x1B, which is not a hex digit (and 1 more line)"),
              std::string::npos)
        << result.out;
    // None of the raw input text may appear in the output, not even a lone '<'.
    for (const char *input_text : {"\x1b", "\x07", "pwned", "<script>", "<"})
        EXPECT_EQ(result.out.find(input_text), std::string::npos) << input_text;
}

// However much is wrong, each kind of warning is one line.
TEST_F(Warnings, AtMostOneLineEachWhateverTheInput)
{
    std::string input;
    for (int i = 0; i < 40000; ++i)
        input +=
            i % 2 ? ":10000000GGGG\r\n" : ":109D9500EF4045EF584521B49DEF0A45EF2E452100\r\nxyz\r\n";
    run_result result = run(input);
    EXPECT_EQ(result.status, 0);
    std::size_t warnings = 0;
    std::size_t at = 0;
    for (std::size_t found; (found = result.out.find("Warning: ", at)) != std::string::npos;
         at = found + 1)
        ++warnings;
    // Five kinds are hit, and each gives one line however many lines show it.
    EXPECT_EQ(warnings, 5u) << result.out; // no record, digit, checksum, order, size
    EXPECT_NE(result.out.find("line 2 is not an Intel HEX record (and 19,999 more lines)"),
              std::string::npos)
        << result.out;
    // The output must still end with a blank line followed by Job done!, using the console's line
    // end.
    const std::string eol = console_eol();
    EXPECT_EQ(result.out.substr(result.out.size() - (eol + "Job done!" + eol).size()),
              eol + "Job done!" + eol);
}

// After a failure the warnings would be about a listing that is not there.
TEST_F(Warnings, NotShownAfterAFailure)
{
    // The end record's checksum FE is wrong, yet no warning appears once writing has failed.
    const std::string bad = ":00000001FE\r\n";
    // A directory under the output name makes the write fail.
    mkdir((dir + "/prog_83p.hex").c_str(), 0755);
    run_result written = run(bad);
    EXPECT_EQ(written.out, transcript({}, "Error writing file!"));
    EXPECT_EQ(written.status, 1);
    rmdir((dir + "/prog_83p.hex").c_str());
    // Reading a process's memory at address 0 fails with an I/O error.
    ASSERT_EQ(symlink("/proc/self/mem", (dir + "/mem.hex").c_str()), 0);
    run_options options;
    options.args = {"mem.hex"};
    options.dir = dir;
    // The tool is run directly so that the input can be mem.hex. options.dir makes that name
    // resolve inside the fixture's directory.
    run_result read = run_tool(options);
    // Names, then the error; no warnings.
    EXPECT_EQ(read.out,
              console_lines({BANNER, "", "Converting:", "mem.hex", "",
                             "Outputting raw hex to:", "mem_83p.hex", "", "Error reading file!"}));
    EXPECT_EQ(read.status, 1);
}

} // namespace
