// Bad input: a one-line error on standard error and a non-zero exit; usage
// errors exit 2 and say where the usage is; no output file is left
// half-written under its name.
#include <sys/stat.h>

#include <fstream>

#include "tests/tool/tool_fixture.h"

namespace tooltest {
namespace {

using BadInput = ToolTest;

// Checks first what the usage errors share (exit 2, the tool's prefix, nothing on standard
// output), then the exact text of two of them.
TEST_F(BadInput, UsageErrorsExitTwoWithTheUsage)
{
    // The rows cover an unknown option, malformed or out-of-range values, an unknown command and
    // bad property arguments. The last row is an empty command line: giving no command is a usage
    // error too.
    const char* const cases[] = {
        "capture --bogus",        "capture --size 320by240", "capture --frames -1",
        "capture --input 2",      "frobnicate",              "props procamp.nothing",
        "props crossbar.caps=1",  "props procamp.hue=high",  "",
    };
    for (const char* arguments : cases) {
        SCOPED_TRACE(arguments);
        const ToolRun run = Vexsim(arguments);
        EXPECT_EQ(run.exitCode, 2);
        // Searching backwards from position 0 can only match at position 0, so this asks whether
        // the text starts with the prefix.
        EXPECT_EQ(run.err.rfind("vexsim: ", 0), 0u) << run.err;
        EXPECT_TRUE(run.out.empty());
    }
    // One line that says where the options are explained, not the whole help.
    EXPECT_EQ(Vexsim("capture --bogus").err,
              "vexsim: the following argument was not expected: --bogus; see `vexsim capture "
              "--help`\n");
    // The option is known here and its value is bad; the hint names the help of the command in
    // use, vbi, not the general one.
    EXPECT_EQ(Vexsim("vbi --fields x").err,
              "vexsim: --fields: x is not a whole number; see `vexsim vbi --help`\n");
}

// Each message says what is wrong with the value.
TEST_F(BadInput, UsageErrorsSayWhatIsWrong)
{
    // The two rate limits come from 60000/1001 fields a second: one field a frame gives 59.94, and
    // 599 fields a frame give 60000/599599, about 0.1001. So 61 and 0.09 fall just outside. The
    // members are strings because the last row is put together from the test's folder at run time.
    const struct {
        std::string arguments;
        std::string error;
    } cases[] = {
        {"capture --fps nan", "--fps: nan is not a finite number; see `vexsim capture --help`"},
        {"capture --fps inf", "--fps: inf is not a finite number; see `vexsim capture --help`"},
        {"capture --fps 61", "--fps 61: the board gives at most 59.94 (60000/1001, 1 field a frame)"},
        {"capture --fps 0.09", "--fps 0.09: the board gives at least 0.1001 (60000/599599, 599 fields a frame)"},
        {"capture --fps 30000/0", "--fps: 30000/0 is not a rate (a number, or whole numbers N/D); see `vexsim capture --help`"},
        {"capture --frames abc", "--frames: abc is not a whole number; see `vexsim capture --help`"},
        {"capture --frames 1.5", "--frames: 1.5 is not a whole number; see `vexsim capture --help`"},
        {"capture --size 320by240",
         "--size: 320by240 is not a size WIDTHxHEIGHT (whole numbers from 1 to 65535); see "
         "`vexsim capture --help`"},
        {"frobnicate",
         "unknown command frobnicate (the commands: capture, vbi, regs, trace, props, info, "
         "formats, controls, vmi, script, check); see `vexsim --help`"},
        {"script " + dir_, "the script " + dir_ + " is a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolRun run = Vexsim(c.arguments);
        EXPECT_EQ(run.exitCode, 2);
        // Only the first line is compared, and without the prefix in the table. If the text has no
        // newline, find gives npos and substr keeps all of it.
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "vexsim: " + c.error);
    }
}

// What the tool did, said plainly: no caption yet, fields called fields,
// busy answers in the trace, and why DirectDraw refused a surface origin.
TEST_F(BadInput, OutcomesSayWhatHappened)
{
    // The command line is valid, so the exit is 1 and not 2: one field is read, while a caption
    // takes up to 48 to come round.
    const ToolRun noCaption = Vexsim("vbi --fast --fields 1 --cc");
    EXPECT_EQ(noCaption.exitCode, 1) << "captions asked for and none decoded";
    EXPECT_EQ(noCaption.out, "");
    EXPECT_EQ(noCaption.err, "vexsim: no caption was complete in 1 field (the board sends its "
                             "caption once every 48 fields)\n");

    const ToolRun fields = Vexsim("vbi --fast --fields 30");
    EXPECT_EQ(fields.exitCode, 0);
    EXPECT_EQ(fields.out, "30 VBI fields of 12 lines, 1600 samples a line\n");

    // The first transaction is refused three times and then goes through, so its line ends in "ok"
    // and the run still exits 0.
    const ToolRun busy = Vexsim("--i2c-busy 3 trace --frames 0");
    EXPECT_EQ(busy.exitCode, 0);
    EXPECT_EQ(busy.out.substr(0, busy.out.find('\n')),
              "write      chip 0x8A SOFTWARE_RESET     <- 0x00 ok after 3 busy answers");
    // The search starts at the end of the first line, which holds the word itself.
    EXPECT_EQ(busy.out.find("busy", busy.out.find('\n')), std::string::npos)
        << "the three answers held up the first transaction only";

    // The last line asked for stays 239 while the origin moves the first to 400, which leaves an
    // empty range. The message has to carry both the driver's status and DirectDraw's reason.
    const ToolRun origin = Vexsim("capture --fast --frames 1 --surface-origin 400");
    EXPECT_EQ(origin.exitCode, 1);
    EXPECT_EQ(origin.err,
              "vexsim: the capture stream refused PAUSE: STATUS_UNSUCCESSFUL: DirectDraw refused "
              "the capture device for surface lines 400 to 239 (0x80070057): the range ends "
              "before it begins (the surface origin 400 leaves no room for the picture)\n");
}

// A failed action exits 1 with a line saying why; a script runs to its
// end first.
TEST_F(BadInput, FailedActionsExitOne)
{
    std::ofstream(Path("closed.txt")) << "load\nopen 1\nstate 0 run\nget procamp.hue\n";
    const struct {
        std::string arguments;
        std::string out;
        std::string err;
    } cases[] = {
        {"props decoder.standard=2",
         "decoder.standard STATUS_UNSUCCESSFUL\ndecoder.standard STATUS_SUCCESS value=ntsc-m\n",
         "vexsim: the driver refused decoder.standard=2: STATUS_UNSUCCESSFUL; it reads "
         "value=ntsc-m\n"},
        {"script " + Path("closed.txt"),
         "1 load: loaded\n2 open 1: opened\n3 state 0 run: stream 0 is not open\n"
         "4 get procamp.hue: STATUS_SUCCESS value=128 flags=manual\n",
         "vexsim: 1 of 4 actions failed (line 3)\n"},
    };
    // Unlike a usage error, a failed action leaves its results on standard output, so both streams
    // are compared whole.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolRun run = Vexsim(c.arguments);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
}

// The refusal names the adapter's status and what the bus showed of it.
TEST_F(BadInput, ABoardTheDriverRefusesNamesTheStatusAndTheCause)
{
    // One board names an address where no chip answers; the other has no I2cAddress value at all,
    // and the driver then tries address 0x00.
    std::ofstream(Path("at88.inf")) << "[VexCap.AddReg]\nHKR,,I2cAddress,,\"0x88\"\n";
    std::ofstream(Path("noaddress.inf")) << "[VexCap.AddReg]\nHKR,,MUX0,,\"composite\"\n";
    // The part number is the high four bits of the identity register: 0xD3 reads as part 13 and
    // 0xF3 as part 15, on either side of the accepted 14.
    const struct {
        std::string arguments;
        const char* cause;
    } cases[] = {
        {"--chip-id 0", "the decoder's identity register read 0x00 (part 0), not part 14"},
        {"--chip-id 0xD3", "the decoder's identity register read 0xD3 (part 13), not part 14"},
        {"--chip-id 0xF3", "the decoder's identity register read 0xF3 (part 15), not part 14"},
        {"--board " + Path("at88.inf"),
         "no chip acknowledged address 0x88 (the decoder answers at 0x8A)"},
        {"--board " + Path("noaddress.inf"),
         "no chip acknowledged address 0x00 (the decoder answers at 0x8A); the board's driver "
         "key has no I2cAddress value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolRun run = Vexsim(c.arguments + " props");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, std::string("vexsim: the adapter refused the board: "
                                       "STATUS_NO_SUCH_DEVICE: ") +
                               c.cause + "\n");
        EXPECT_TRUE(run.out.empty());
    }
    // The counterpart to the refusals: 0xE4 has 14 in its high four bits and 4 in its low ones,
    // and the board comes up.
    EXPECT_EQ(Vexsim("--chip-id 0xE4 props crossbar.route").exitCode, 0) << "part 14, rev 4";
}

// The family's installer reads its own install section of the board file:
// the consumer family the undecorated one, the NT family (the default)
// its ".NT" form.
TEST_F(BadInput, TheFamilyChoosesTheInstallSectionOfTheBoard)
{
    // The undecorated section leads to At88 and address 0x88, the ".NT" one to At8A and 0x8A. The
    // decoder answers only at 0x8A, so whether the board comes up tells which section was read.
    std::ofstream(Path("families.inf"))
        << "[Manufacturer]\n%M%=Models\n[Models]\n%D%=Install,VEXCAP\\X\n"
           "[Install]\nAddReg=At88\n[Install.NT]\nAddReg=At8A\n"
           "[At88]\nHKR,,I2cAddress,,\"0x88\"\n[At8A]\nHKR,,I2cAddress,,\"0x8A\"\n";
    const std::string board = "--board " + Path("families.inf");
    const ToolRun consumer = Vexsim(board + " --family 98 props");
    EXPECT_EQ(consumer.exitCode, 1);
    EXPECT_EQ(consumer.err, "vexsim: the adapter refused the board: STATUS_NO_SUCH_DEVICE: no "
                            "chip acknowledged address 0x88 (the decoder answers at 0x8A)\n");
    // The second form leaves out the family, which checks that NT is the default.
    for (const std::string& nt : {board + " --family nt", board}) {
        SCOPED_TRACE(nt);
        const ToolRun run = Vexsim(nt + " props crossbar.route");
        EXPECT_EQ(run.exitCode, 0) << run.err;
    }
    // A family the tool does not know is a usage error, hence 2 where a refused board gives 1.
    EXPECT_EQ(Vexsim("--family 95 props").exitCode, 2);
}

// A board file the installer would not take: its first error, by line.
TEST_F(BadInput, ABoardFileTheInstallerRefusesNamesItsFirstError)
{
    std::ofstream(Path("nomodels.inf")) << "[Version]\n[Manufacturer]\n%M%=Models\n";
    std::ofstream(Path("badlines.inf")) << "[A.AddReg]\nHKR,,X,7,x\nHKR,Sub,Y,,x\n";
    const struct {
        const char* file;
        const char* error;
    } cases[] = {
        {"nomodels.inf", "line 3: models section [Models] is missing"},
        {"badlines.inf", "line 2: unsupported flags 0x00000007 (and 1 more)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The option itself is well formed, so a bad board file exits 1, and before any property
        // is printed.
        const ToolRun run = Vexsim("--board " + Path(c.file) + " props");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err,
                  std::string("vexsim: the board's INF does not install: ") + c.error + "\n");
        EXPECT_TRUE(run.out.empty());
    }
}

// Two ways for the output to fail: its folder does not exist, or its name is already taken by a
// folder.
TEST_F(BadInput, AnUnwritableOutputLeavesNothingUnderItsName)
{
    const ToolRun missingDir = Vexsim("capture --fast --frames 1 --out " + Path("no/such/x.y4m"));
    EXPECT_EQ(missingDir.exitCode, 1);
    EXPECT_NE(missingDir.err.find("cannot write"), std::string::npos) << missingDir.err;

    // The final name is a directory: the rename fails, and the partial
    // file is gone.
    ASSERT_EQ(mkdir(Path("taken.y4m").c_str(), 0755), 0);
    const ToolRun taken = Vexsim("capture --fast --frames 1 --out " + Path("taken.y4m"));
    EXPECT_EQ(taken.exitCode, 1);
    // The -A makes ls list dot files too, so nothing at all may have been put inside the folder.
    EXPECT_EQ(std::system(("test -z \"$(ls -A " + Path("taken.y4m") + ")\"").c_str()), 0);
    // The test's folder may hold taken.y4m alone. That rules out a partial file left beside it,
    // and also a folder "no" made by the first run.
    EXPECT_EQ(std::system(("test \"$(ls " + dir_ + ")\" = taken.y4m").c_str()), 0);
}

}  // namespace
}  // namespace tooltest
