// Traces in other forms than text: gzip unpacked through zlib, member after
// member and past the zero padding after the last, its damage told in the
// tool's words; UTF-16 turned into UTF-8; and the compressed forms that
// are refused, by name.
#include "trace_form.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gzip.h"
#include "memory_streams.h"
#include "test_files.h"

namespace {

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

std::string ReadFixture(const char* name) {
  std::ifstream in(std::string(TRACESTAMP_SOURCE_DIR "/tests/data/") + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What SpoolTraceText writes of `bytes`, read `most_per_read` at a time.
SpoolResult Spool(const std::string& bytes, std::string* text,
                  size_t most_per_read = std::string::npos) {
  MemorySource source;
  source.bytes = bytes;
  source.most_per_read = most_per_read;
  MemorySink sink;
  const SpoolResult result = SpoolTraceText(SourceOf(&source), SinkOf(&sink));
  *text = sink.bytes;
  return result;
}

const std::string kHello = "hello, trace\n";
// "hello, trace\n" by gzip's fixed code, and stored as it is.
const std::string kFixedHello =
    FromHex("1f8b0800000000000203cb48cdc9c9d75128294a4c4ee50200c3db2bba0d000000");
const std::string kStoredHello =
    FromHex("1f8b0800000000000403010d00f2ff68656c6c6f2c2074726163650ac3db2bba0d000000");

// Each gzip file gives what it holds, read in reads of any size; members
// one after another give theirs one after another, as gzip -d does.
TEST(InflateGzipTest, GivesWhatEachFileHolds) {
  const std::string example = ReadFixture("trace.log.gz");
  const std::string example_text = [] {
    std::ifstream in(TRACESTAMP_EXAMPLES_DIR "/trace.log", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }();
  ASSERT_FALSE(example.empty());
  const struct {
    std::string name;
    std::string gzip;
    std::string text;
  } cases[] = {
      {"fixed code", kFixedHello, kHello},
      {"stored", kStoredHello, kHello},
      {"dynamic codes (gzip -9)", example, example_text},
      {"three members", kFixedHello + example + kStoredHello, kHello + example_text + kHello},
  };
  for (const auto& c : cases) {
    for (const size_t most : {size_t{1}, size_t{3}, size_t{64}, std::string::npos}) {
      std::string text;
      const SpoolResult result = Spool(c.gzip, &text, most);
      EXPECT_EQ(result.status, SpoolStatus::kDone) << c.name << ", reads of " << most;
      EXPECT_EQ(result.form, TraceForm::kGzip) << c.name;
      EXPECT_EQ(text, c.text) << c.name << ", reads of " << most;
    }
  }
}

// A gzip file cut anywhere, with bytes after its end, or whose check fails,
// is damage, told, never a short text passed off as whole.
TEST(InflateGzipTest, TellsEveryDamage) {
  const std::string example = ReadFixture("trace.log.gz");
  for (size_t length = 2; length < example.size(); ++length) {
    std::string text;
    const SpoolResult result = Spool(example.substr(0, length), &text);
    EXPECT_EQ(result.status, SpoolStatus::kNotRead) << length;
    EXPECT_STREQ(result.reason, "it is a gzip file cut short: its end is missing") << length;
  }
  std::string bad_check = kFixedHello;
  bad_check[bad_check.size() - 8] ^= 1;
  std::string bad_size = kFixedHello;
  bad_size[bad_size.size() - 1] ^= 1;
  std::string bad_method = kFixedHello;
  bad_method[2] = 7;
  std::string bad_stored = kStoredHello;
  bad_stored[13] ^= 1;
  const struct {
    std::string gzip;
    const char* reason;
  } damaged[] = {
      {kFixedHello + "x", "it is a damaged gzip file: it has bytes after its end"},
      {kFixedHello + std::string(8, '\0') + "x",
       "it is a damaged gzip file: it has bytes after its end"},
      {kFixedHello + "\x1f\x9d", "it is a damaged gzip file: it has bytes after its end"},
      {bad_check, "it is a damaged gzip file: what it holds fails its check"},
      {bad_size, "it is a damaged gzip file: what it holds is not the size it gives"},
      {bad_method, "it is a gzip file packed by a method gzip does not use"},
      {bad_stored, "it is a damaged gzip file: a stored block's length"},
      // A block of the kind 3, which is none.
      {FromHex("1f8b08000000000000030700"), "it is a damaged gzip file: a block of no kind"},
  };
  for (const auto& c : damaged) {
    std::string text;
    const SpoolResult result = Spool(c.gzip, &text);
    EXPECT_EQ(result.status, SpoolStatus::kNotRead) << c.reason;
    EXPECT_STREQ(result.reason, c.reason);
  }
  // Every byte flipped: told or, where the check cannot tell, whole.
  for (size_t at = 10; at < example.size(); ++at) {
    std::string flipped = example;
    flipped[at] ^= 0x10;
    std::string text;
    const SpoolResult result = Spool(flipped, &text);
    EXPECT_TRUE(result.status == SpoolStatus::kNotRead || result.status == SpoolStatus::kDone)
        << at;
  }
}

// A failed read is a read failure, and a failed write a write failure.
TEST(InflateGzipTest, PassesOnFailuresOfItsSourceAndSink) {
  const std::string example = ReadFixture("trace.log.gz");
  MemorySource source;
  source.bytes = example;
  source.fail_from = 100;
  source.failure = {5};
  MemorySink sink;
  EXPECT_EQ(SpoolTraceText(SourceOf(&source), SinkOf(&sink)).status, SpoolStatus::kReadFailed);
  MemorySource whole;
  whole.bytes = example;
  MemorySink failing;
  failing.fail_from = 0;
  failing.failure = {28};
  const SpoolResult written = SpoolTraceText(SourceOf(&whole), SinkOf(&failing));
  EXPECT_EQ(written.status, SpoolStatus::kWriteFailed);
  EXPECT_EQ(written.error.code, 28);
}

// The framing around zlib: members packed every way one after another,
// an empty one among them, read in reads of any size, give their texts one
// after another; zero padding after the last is read past, as gzip -d
// reads it; a member's block larger than one output block is given whole.
TEST(InflateGzipTest, ReadsEveryMemberAndThePaddingAfterTheLast) {
  std::string lines, noise;
  for (int i = 0; lines.size() < 600000; ++i) {
    lines += " " + std::to_string(i / 60000) + ":" + std::to_string(i / 1000 % 60 + 10) + "." +
             std::to_string(i % 1000 + 100) + " rx: frame " + std::to_string(i * 7919 % 100003) +
             "\n";
  }
  uint32_t seed = 1;
  while (noise.size() < 200000) {
    seed = seed * 1103515245 + 12345;
    noise += static_cast<char>(seed >> 16);
  }
  const std::string members = GzipOf(lines, 1) + GzipOf(noise, 9) + GzipOf("", 6) +
                              GzipOf(lines, 0) + GzipOf(noise, 6, Z_HUFFMAN_ONLY) +
                              GzipOf(lines, 9, Z_RLE);
  const std::string text = lines + noise + lines + noise + lines;
  for (const std::string& padding :
       {std::string(), std::string(1, '\0'), std::string(70000, '\0')}) {
    for (const size_t most : {size_t{7}, size_t{4096}, std::string::npos}) {
      std::string unpacked;
      const SpoolResult result = Spool(members + padding, &unpacked, most);
      EXPECT_EQ(result.status, SpoolStatus::kDone) << padding.size() << ", reads of " << most;
      EXPECT_TRUE(unpacked == text) << padding.size() << ", reads of " << most;
    }
  }
}

std::string Utf16(const std::u16string& units, bool little) {
  std::string bytes;
  for (const char16_t unit : units) {
    const char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
    bytes += little ? std::string{low, high} : std::string{high, low};
  }
  return bytes;
}

// UTF-16, either order, becomes UTF-8 with its byte-order mark, whatever
// the reads cut; what is no valid UTF-16 is told.
TEST(SpoolTraceTextTest, TurnsUtf16IntoUtf8) {
  const std::u16string text = u"\uFEFF 0:01.000 \u00e9t\u00e9 \u65e5 \U0001F600\r\nHost\r\n";
  const std::string utf8 =
      "\xEF\xBB\xBF 0:01.000 \xC3\xA9t\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80\r\nHost\r\n";
  for (const bool little : {true, false}) {
    for (const size_t most : {size_t{1}, size_t{2}, size_t{3}, std::string::npos}) {
      std::string spooled;
      const SpoolResult result = Spool(Utf16(text, little), &spooled, most);
      EXPECT_EQ(result.status, SpoolStatus::kDone) << little << most;
      EXPECT_EQ(spooled, utf8) << little << most;
    }
  }
  const struct {
    std::string bytes;
    const char* what;
  } invalid[] = {
      {Utf16(u"\uFEFFa", true) + "b", "an odd number of bytes"},
      {Utf16(u"\uFEFFa\xD83D", true), "a first half of a pair at the end"},
      {Utf16(u"\uFEFFa\xDE00z", true), "a second half alone"},
      {Utf16(u"\uFEFF\xD83Dz", false), "a first half before no second"},
  };
  for (const auto& c : invalid) {
    std::string spooled;
    const SpoolResult result = Spool(c.bytes, &spooled);
    EXPECT_EQ(result.status, SpoolStatus::kNotRead) << c.what;
    EXPECT_STREQ(result.reason,
                 "it begins with a UTF-16 byte-order mark but is no valid UTF-16 (a lone "
                 "surrogate, or an odd number of bytes)")
        << c.what;
  }
}

// Text, a UTF-8 byte-order mark included, is spooled as it stands; the
// compressed forms that are not read are named, with how to unpack them.
// UTF-16 without its mark is read as UTF-16 all the same, and copied as
// UTF-8 with no mark, as it came with none.
TEST(SpoolTraceTextTest, ReadsUtf16WithoutItsMark) {
  const std::string text = " 0:00.000 \xc3\xa9t\xc3\xa9\nHost\n";
  for (const bool little : {true, false}) {
    std::string utf16;
    for (const unsigned char c : std::string(" 0:00.000 \xe9t\xe9\nHost\n")) {
      utf16 += little ? std::string(1, static_cast<char>(c)) + '\0'
                      : std::string(1, '\0') + static_cast<char>(c);
    }
    std::string spooled;
    const SpoolResult result = Spool(utf16, &spooled, 3);
    EXPECT_EQ(result.status, SpoolStatus::kDone) << little;
    EXPECT_EQ(result.form, little ? TraceForm::kUtf16Le : TraceForm::kUtf16Be);
    EXPECT_EQ(spooled, text) << little;
  }
}

TEST(SpoolTraceTextTest, TellsEachFormByItsFirstBytes) {
  const struct {
    std::string first;
    TraceForm form;
    const char* reason;
  } cases[] = {
      {" 0:00.000 a\n", TraceForm::kText, nullptr},
      {"\xEF\xBB\xBF 0:00.000 a\n", TraceForm::kText, nullptr},
      {"", TraceForm::kText, nullptr},
      {"\x1F", TraceForm::kText, nullptr},
      {"\x1F\x8B", TraceForm::kGzip, nullptr},
      {"\xFF\xFE", TraceForm::kUtf16Le, nullptr},
      {"\xFE\xFF", TraceForm::kUtf16Be, nullptr},
      {std::string("\xFD"
                   "7zXZ\0\0",
                   7),
       TraceForm::kUnread,
       "it is compressed with xz, which tracestamp does not read: unpack it first (xz -d)"},
      {"\x28\xB5\x2F\xFD\x24", TraceForm::kUnread,
       "it is compressed with zstd, which tracestamp does not read: unpack it first (zstd -d)"},
      {"PK\x03\x04\x14", TraceForm::kUnread,
       "it is a zip archive, which tracestamp does not read: unpack it first (unzip)"},
      {"7z\xBC\xAF\x27\x1C\0", TraceForm::kUnread,
       "it is a 7z archive, which tracestamp does not read: unpack it first (7z x)"},
      {"BZh91AY&SY", TraceForm::kUnread,
       "it is compressed with bzip2, which tracestamp does not read: unpack it first (bzip2 "
       "-d)"},
      {"BZh9 boot\n", TraceForm::kText, nullptr},
      // An empty bzip2 stream, an empty zip, compress, lz4, a zstd
      // skippable frame: each refused by name.
      {"BZh9\x17\x72\x45\x38\x50\x90", TraceForm::kUnread,
       "it is compressed with bzip2, which tracestamp does not read: unpack it first (bzip2 "
       "-d)"},
      {std::string("PK\x05\x06\0\0", 6), TraceForm::kUnread,
       "it is a zip archive, which tracestamp does not read: unpack it first (unzip)"},
      {"\x1F\x9D\x90 0:00.000", TraceForm::kUnread,
       "it is compressed with compress (.Z), which tracestamp does not read: unpack it first "
       "(uncompress, or gzip -d)"},
      {"\x04\x22\x4D\x18\x64", TraceForm::kUnread,
       "it is compressed with lz4, which tracestamp does not read: unpack it first (lz4 -d)"},
      {std::string("\x5A\x2A\x4D\x18\x04\0\0\0", 8), TraceForm::kUnread,
       "it is compressed with zstd, which tracestamp does not read: unpack it first (zstd -d)"},
      // UTF-16 without a mark, by its zero bytes; text with a NUL stays text.
      {std::string(" \0"
                   "0\0:\0"
                   "0\0"
                   "0\0",
                   10),
       TraceForm::kUtf16Le, nullptr},
      {std::string("\0 \0"
                   "0\0:\0"
                   "0\0"
                   "0",
                   10),
       TraceForm::kUtf16Be, nullptr},
      {std::string(" 0:0\0"
                   "0.000",
                   10),
       TraceForm::kText, nullptr},
  };
  for (const auto& c : cases) {
    const char* reason;
    EXPECT_EQ(RecognizeTraceForm(c.first.data(), std::min(c.first.size(), kFormBytes), &reason),
              c.form)
        << c.first;
    EXPECT_STREQ(reason, c.reason) << c.first;
    if (c.form != TraceForm::kText) continue;
    std::string spooled;
    EXPECT_EQ(Spool(c.first, &spooled, 1).status, SpoolStatus::kDone) << c.first;
    EXPECT_EQ(spooled, c.first);
  }
}

}  // namespace
