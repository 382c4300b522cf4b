// Reading the options and forming messages, whatever the arguments hold.
#include "command_line.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "messages.h"

namespace {

// What a command line reads as, in one line of text.
std::string Describe(const std::vector<std::string>& arguments) {
  // The first entry takes the program name's place. The others point into `arguments`, which
  // therefore has to outlive every use of `argv`, `line` and `traces` below.
  std::vector<const char*> argv = {"tracestamp"};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  const CommandLine line = ReadCommandLine(static_cast<int>(argv.size()), argv.data());
  // Help, version and errors return here, so for those cases the list of traces is never looked
  // at.
  switch (line.action) {
    case CommandAction::kHelp:
      return "help";
    case CommandAction::kVersion:
      return "version";
    case CommandAction::kUsageError:
      return std::string("error: ") + line.argument + " " + line.problem;
    case CommandAction::kStamp:
      break;
  }
  std::string text = "stamp";
  // Only what was set is added, so a plain "stamp a.log" also checks that every other option
  // stayed off.
  if (line.dated) text += " dated";
  if (line.iso) text += " iso";
  if (line.utc) text += " utc";
  if (line.check) text += " check";
  // The brackets mark where a value begins and ends, which tells a zone or an output path from the
  // traces that follow.
  if (line.zone != nullptr) text += std::string(" in [") + line.zone + "]";
  // Year 0 stands for no --year at all; it cannot clash with a given year, since those start at
  // 1601.
  if (line.year != 0) text += " year " + std::to_string(int{line.year});
  if (line.output != nullptr) {
    text += " to [";
    text += line.output;
    text += "]";
  }
  // The command line carries only the number of traces; their names come from a second pass over
  // the same arguments. The two passes must agree on what is an option, what is an option's value
  // and what is a trace, so the counts are compared.
  TraceList traces;
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that returns a string.
  EXPECT_TRUE(StartTraceList(static_cast<int>(argv.size()), argv.data(), &traces));
  EXPECT_EQ(traces.count, line.trace_count);
  while (const char* const trace = NextTrace(&traces)) {
    text += ' ';
    text += trace;
  }
  EndTraceList(&traces);
  return text;
}

// The cases also fix how arguments are taken: the one after -o is its value even when it looks
// like an option ("-o --date"), and --help ends the reading, so a bad option after it goes
// unreported. No traces at all is no error at this stage.
TEST(ReadCommandLineTest, ReadsEveryFormOfEachOption) {
  const struct {
    std::vector<std::string> arguments;
    std::string read;
  } cases[] = {
      {{"a.log"}, "stamp a.log"},
      {{}, "stamp"},
      {{"--date", "a.log", "b.log"}, "stamp dated a.log b.log"},
      {{"-o", "x.txt", "a.log"}, "stamp to [x.txt] a.log"},
      {{"-ox.txt", "a.log"}, "stamp to [x.txt] a.log"},
      {{"--output", "x.txt", "a.log"}, "stamp to [x.txt] a.log"},
      {{"--output=x.txt", "a.log"}, "stamp to [x.txt] a.log"},
      {{"-o", "-", "a.log"}, "stamp to [-] a.log"},
      {{"-o-", "a.log"}, "stamp to [-] a.log"},
      {{"-o", "--date", "a.log"}, "stamp to [--date] a.log"},
      {{"--year", "2028", "a.log"}, "stamp year 2028 a.log"},
      {{"--year=1601", "a.log"}, "stamp year 1601 a.log"},
      {{"--year=9999", "a.log"}, "stamp year 9999 a.log"},
      {{"--year=02028", "a.log"}, "stamp year 2028 a.log"},
      {{"--check", "a.log"}, "stamp check a.log"},
      {{"--tz", "Europe/Berlin", "a.log"}, "stamp in [Europe/Berlin] a.log"},
      {{"--tz=UTC", "a.log"}, "stamp in [UTC] a.log"},
      {{"--iso", "--iso", "a.log"}, "stamp iso a.log"},
      {{"a.log", "--utc"}, "stamp utc a.log"},
      // Options anywhere, as getopt lets them mix with the traces.
      {{"a.log", "--date"}, "stamp dated a.log"},
      {{"a.log", "-o", "x.txt"}, "stamp to [x.txt] a.log"},
      {{"a.log", "--year=2028", "b.log", "--date"}, "stamp dated year 2028 a.log b.log"},
      {{"--", "-o", "--year"}, "stamp -o --year"},
      {{"a.log", "--", "--date"}, "stamp a.log --date"},
      {{"-", "--date"}, "stamp dated -"},
      {{"--date", "--help", "--bad"}, "help"},
      {{"a.log", "--help"}, "help"},
      {{"-h"}, "help"},
      {{"--version", "a.log"}, "version"},
      {{"a.log", "-V"}, "version"},
      {{"--", "--help"}, "stamp --help"},
      // Several traces with -o are told apart only once they are listed.
      {{"-o", "x.txt", "a.log", "b.log"}, "stamp to [x.txt] a.log b.log"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Describe(c.arguments), c.read) << c.read;
  }
}

// The first mistake wins, even over a later --help. A bad year is reported by its value alone, but
// a repeated option by the argument as typed, "--year=2029". The year 4294969324 is 2^32 + 2028:
// reading it into 32 bits without an overflow check would pass it as 2028. When two forms clash,
// the later one is named first.
TEST(ReadCommandLineTest, RefusesWhatIsNoOptionOrNoValue) {
  const struct {
    std::vector<std::string> arguments;
    std::string read;
  } cases[] = {
      {{"-o"}, "error: -o needs a path after it"},
      {{"--output"}, "error: --output needs a path after it"},
      {{"--year"}, "error: --year needs a year after it"},
      {{"--year", "99", "a.log"}, "error: 99 is no year from 1601 to 9999"},
      {{"--year=1600", "a.log"}, "error: 1600 is no year from 1601 to 9999"},
      {{"--year=10000", "a.log"}, "error: 10000 is no year from 1601 to 9999"},
      {{"--year=30827", "a.log"}, "error: 30827 is no year from 1601 to 9999"},
      {{"--year=", "a.log"}, "error:  is no year from 1601 to 9999"},
      {{"--year=2028x", "a.log"}, "error: 2028x is no year from 1601 to 9999"},
      {{"--year=-2028", "a.log"}, "error: -2028 is no year from 1601 to 9999"},
      {{"--year=4294969324", "a.log"}, "error: 4294969324 is no year from 1601 to 9999"},
      {{"--year=2028", "--year=2029", "a.log"}, "error: --year=2029 is given twice"},
      {{"-o", "a.txt", "-o", "b.txt", "a.log"}, "error: -o is given twice"},
      {{"-o", "", "a.log"}, "error: -o needs a path after it"},
      {{"--output=", "a.log"}, "error: --output= needs a path after it"},
      {{"a.log", "--bad", "--help"}, "error: --bad is no option of tracestamp"},
      {{"--year2028", "a.log"}, "error: --year2028 is no option of tracestamp"},
      {{"-y", "2028", "a.log"}, "error: -y is no option of tracestamp"},
      {{"--outputx.txt", "a.log"}, "error: --outputx.txt is no option of tracestamp"},
      {{"--date=yes", "a.log"}, "error: --date=yes is no option of tracestamp"},
      {{"-hx"}, "error: -hx is no option of tracestamp"},
      {{"--tz"}, "error: --tz needs a time zone after it"},
      {{"--tz=", "a.log"}, "error: --tz= needs a time zone after it"},
      {{"--tz", "UTC", "--tz", "UTC", "a.log"}, "error: --tz is given twice"},
      {{"--date", "--iso", "a.log"}, "error: --iso cannot go with --date: give one form"},
      {{"--utc", "a.log", "--date"}, "error: --date cannot go with --utc: give one form"},
      {{"--iso", "--utc", "--iso", "a.log"}, "error: --utc cannot go with --iso: give one form"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Describe(c.arguments), c.read) << c.read;
  }
}

// Every option the tool reads appears in every shell's completion, spelled
// as that shell's completion spells it, so that none drifts from the tool.
TEST(CompletionsTest, OfferEveryOptionTheToolReads) {
  const struct {
    const char* file;
    // A plain function pointer, so the lambdas below must capture nothing.
    std::string (*spell)(const char* option);  // as the file names it
  } completions[] = {
      {"tracestamp.bash", [](const char* option) { return std::string(option); }},
      {"_tracestamp", [](const char* option) { return std::string(option); }},
      {"tracestamp.ps1", [](const char* option) { return std::string(option); }},
      {"tracestamp.fish",
       [](const char* option) {
         // The second character tells the two kinds apart: "--date" becomes "-l date", and "-o"
         // becomes "-s o".
         return option[1] == '-' ? "-l " + std::string(option + 2)
                                 : "-s " + std::string(option + 1);
       }},
  };
  // The spelling as a word of its own: "-o" is not found in "--output".
  const auto offers = [](const std::string& text, const std::string& spelled) {
    // The dash stands right after the ^ in each class, so it is a literal dash and not a range. In
    // "--output" the "-o" follows another dash and precedes a letter, and either is enough to turn
    // it down. The spelling goes in unescaped, which holds while options consist of letters and
    // dashes.
    const std::regex word("(^|[^-A-Za-z])" + spelled + "($|[^-A-Za-z])");
    return std::regex_search(text, word);
  };
  for (const auto& completion : completions) {
    std::ifstream in(std::string(TRACESTAMP_SOURCE_DIR "/completions/") + completion.file);
    // The extra parentheses around the first iterator keep this from being parsed as the
    // declaration of a function.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that could not be opened also reads as empty, so this stops the test with the file's
    // name instead of reporting every option as missing.
    ASSERT_FALSE(text.empty()) << completion.file;
    for (const OptionSpelling& spelling : kOptions) {
      for (const char* name : {spelling.short_name, spelling.long_name}) {
        // An option may lack one of its two spellings.
        if (name == nullptr) continue;
        // EXPECT lets the loops go on, so one run lists every option missing from every file.
        EXPECT_TRUE(offers(text, completion.spell(name)))
            << completion.file << " does not offer " << name;
      }
    }
  }
}

std::string Formed(const MessageText& message) { return std::string(message.text, message.length); }

// A name is cut in the message, never in memory: its last bytes are shown,
// from the start of a character.
TEST(FormMessageTest, ShowsTheEndOfANameTooLongForAMessage) {
  // A name of exactly the longest length shown whole. One byte more brings the cut, and the three
  // dots come on top of that length. In the last case the name is one byte too long, the cut lands
  // on the letter's second byte, and that byte goes too, leaving one byte less than the limit.
  const std::string tail(kMessageNameLength, 'n');
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"a.log", "a.log"},
      {tail, tail},
      {"x" + tail, "..." + tail},
      {std::string(200000, 'x') + tail, "..." + tail},
      // The cut falls inside a two-byte letter, which is then left out whole.
      {"\xd0\xbf" + tail.substr(1), "..." + tail.substr(1)},
  };
  // One buffer serves all cases, from short names to very long ones, so each call has to set the
  // text and the length afresh.
  static MessageText message;
  for (const auto& c : cases) {
    // With true, the line feed given here comes out as CR LF.
    FormMessage(c.name.c_str(), " Failed to open source file!\n", true, &message);
    EXPECT_EQ(Formed(message), c.shown + ": Failed to open source file!\r\n") << c.name.size();
  }
  // The string built here is gone once the call ends, so the message must hold its own copy of the
  // bytes. The leading dash falls to the cut, and the line ends in a bare line feed, as this
  // function takes no choice of line end.
  FormUsageError(("-" + std::string(100000, 'x')).c_str(), "is no option of tracestamp", &message);
  EXPECT_EQ(Formed(message), "tracestamp: ..." + std::string(kMessageNameLength, 'x') +
                                 " is no option of tracestamp; see tracestamp --help\n");
}

// Text from outside is shown as it is unless a terminal or the text's
// layout would act on some of it; then quoted, each such byte or character
// escaped, on one line.
TEST(ShowSafelyTest, EscapesWhatATerminalWouldActOn) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"trace.log", "trace.log"},
      {"", ""},
      {"a \"b\" c\\d", "a \"b\" c\\d"},  // nothing a terminal acts on: as it is
      {"\xd0\xbf\xc3\xa9\xe6\x97\xa5\xf0\x9f\x93\x84.log",
       "\xd0\xbf\xc3\xa9\xe6\x97\xa5\xf0\x9f\x93\x84.log"},  // UTF-8 of any length
      // Bytes that are no UTF-8: cut, stray, overlong, a surrogate, a raw
      // 8-bit CSI.
      {"\xd0\xbf\xff.log", "\"\xd0\xbf\\xFF.log\""},
      {"w/raw\x9b"
       "2J.log",
       "\"w/raw\\x9B2J.log\""},
      {"\xc0\xaf\xed\xa0\x80\xe6\x97", "\"\\xC0\\xAF\\xED\\xA0\\x80\\xE6\\x97\""},
      // C1 controls, and the format characters that turn text around or
      // break its lines.
      {"a\xc2\x9b"
       "2Jb",
       "\"a\\u{9B}2Jb\""},
      {"\xe2\x80\xaegol.txt", "\"\\u{202E}gol.txt\""},
      {"a\xe2\x80\xa8"
       "b\xe2\x80\xa9",
       "\"a\\u{2028}b\\u{2029}\""},
      {"\xe2\x81\xa6x\xe2\x81\xa9\xe2\x80\x8f\xd8\x9c", "\"\\u{2066}x\\u{2069}\\u{200F}\\u{61C}\""},
      {"a\nfake: Stamped OK", "\"a\\nfake: Stamped OK\""},
      {"\r\t\"\\", "\"\\r\\t\\\"\\\\\""},
      {"\x1b]0;title\a\x1b[2J", "\"\\x1B]0;title\\x07\\x1B[2J\""},
      {std::string("a\0b", 3), "\"a\\x00b\""},
      {"\x7f\x1f", "\"\\x7F\\x1F\""},
  };
  for (const auto& c : cases) {
    char shown[64];
    const size_t length = ShowSafely(c.text.data(), c.text.size(), shown, sizeof(shown));
    EXPECT_EQ(std::string(shown, length), c.shown) << c.text;
    EXPECT_EQ(shown[length], '\0');
  }
  // Cut at a whole escape, and still closed.
  const struct {
    std::string text;
    size_t capacity;
    std::string shown;
  } cuts[] = {
      {"abcdef", 4, "abc"},
      {"\x01\x02", 7, "\"\\x01\""},
      {"\x01\x02", 6, "\"\""},
      {"a\nb", 3, "\"\""},
  };
  for (const auto& c : cuts) {
    char shown[16];
    const size_t length = ShowSafely(c.text.data(), c.text.size(), shown, c.capacity);
    EXPECT_EQ(std::string(shown, length), c.shown) << c.capacity;
    EXPECT_LT(length, c.capacity);
  }
  // A name's line end never starts a line of a message.
  static MessageText message;
  FormMessage("a\nfake: Stamped OK", " Failed to open source file!\n", false, &message);
  EXPECT_EQ(Formed(message), "\"a\\nfake: Stamped OK\": Failed to open source file!\n");
  FormUsageError("--\x1b[2J", "is no option of tracestamp", &message);
  EXPECT_EQ(Formed(message),
            "tracestamp: \"--\\x1B[2J\" is no option of tracestamp; see tracestamp --help\n");
}

// Text past the buffer is left out rather than written past it.
TEST(FormMessageTest, LeavesOutTextPastTheBuffer) {
  static MessageText message;
  // Each line feed becomes two bytes, so this text needs twice the buffer, whatever its capacity.
  const std::string line_feeds(kMessageCapacity, '\n');
  FormMessage("name", line_feeds.c_str(), true, &message);
  ASSERT_LE(message.length, kMessageCapacity);
  // "name:" is 5 bytes and each pair adds 2, so the length stays odd; a pair cut in half at the
  // buffer's end would make it even.
  EXPECT_EQ(message.length % 2, 1u);  // "name:" and whole CR LF pairs
  EXPECT_EQ(Formed(message).substr(message.length - 2), "\r\n");
}

}  // namespace
