#include "util/text_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "util/test_support.h"

namespace qdx {
namespace {

using std::string;
using testing_support::ReadBytes;
using testing_support::TempDir;
using testing_support::WriteBytes;

// in_place: through ReadLineView, which must give the same lines.
std::vector<string> ReadAllLines(const string& path, std::size_t buffer_size,
                                 std::size_t line_limit = kShortTextMax, bool in_place = false,
                                 bool end_mark_ends_line = false) {
  TextReader reader;
  Status status = OpenTextReader(path, buffer_size, &reader, line_limit);
  reader.EndMarkEndsLine = end_mark_ends_line;
  EXPECT_TRUE(status.ok()) << status.What;
  std::vector<string> lines;
  ShortText line;
  bool got = true;
  while (got) {
    if (in_place) {
      std::string_view view;
      status = ReadLineView(&reader, &line, &view, &got);
      line = string(view);
    } else {
      status = ReadLine(&reader, &line, &got);
    }
    EXPECT_TRUE(status.ok()) << status.What;
    if (!status.ok()) break;
    if (got) lines.push_back(line);
    if (lines.size() > 10000) break;
  }
  // Past the end the reader stays at the end.
  EXPECT_TRUE(ReadLine(&reader, &line, &got).ok());
  EXPECT_FALSE(got);
  EXPECT_TRUE(CloseTextReader(&reader).ok());
  return lines;
}

// A file of Bytes reads as Lines, through ReadLine and ReadLineView alike,
// with each of the buffer sizes.
struct LineCase {
  const char* Rule;
  string Bytes;
  std::vector<string> Lines;
};
void ExpectLines(const std::vector<LineCase>& cases, std::initializer_list<std::size_t> buffer_sizes,
                 bool end_mark_ends_line) {
  TempDir dir;
  const string path = dir.File("in.txt");
  for (const LineCase& c : cases) {
    WriteBytes(path, c.Bytes);
    for (std::size_t buffer_size : buffer_sizes) {
      SCOPED_TRACE(string(c.Rule) + ", buffer " + std::to_string(buffer_size));
      EXPECT_EQ(ReadAllLines(path, buffer_size, kShortTextMax, false, end_mark_ends_line), c.Lines);
      EXPECT_EQ(ReadAllLines(path, buffer_size, kShortTextMax, true, end_mark_ends_line), c.Lines) << "in place";
    }
  }
}

TEST(TextFileReader, LineEndsCapAndEndOfFile) {
  const string x255(255, 'x');
  const string mark = "\xEF\xBB\xBF";
  const std::vector<LineCase> cases = {
      {"CR LF", "a\r\nb\r\n", {"a", "b"}},
      {"lone CR", "a\rb\r", {"a", "b"}},
      {"lone LF", "a\nb\n", {"a", "b"}},
      {"LF then CR are two line ends", "a\n\rb", {"a", "", "b"}},
      {"CR CR LF", "a\r\r\nb", {"a", "", "b"}},
      {"CR LF LF", "a\r\n\nb", {"a", "", "b"}},
      {"mixed", "a\r\nb\nc\rd", {"a", "b", "c", "d"}},
      {"last line without line end", "first\r\nlast", {"first", "last"}},
      {"empty file", "", {}},
      {"CR LF alone", "\r\n", {""}},
      {"CR alone", "\r", {""}},
      {"LF alone", "\n", {""}},
      {"empty lines", "\r\n\r\na\r\n\r\n", {"", "", "a", ""}},
      {"other bytes belong to the line", string("a\0b\t \x0C\xFF\r\n", 9), {string("a\0b\t \x0C\xFF", 7)}},
      {"tabs and control bytes anywhere in a line", "ab\tcd\x01" "efgh\x1F ij\t\t\tklmnop\x1F\r\nq\x1Frstuvw\x19xyz\n",
       {"ab\tcd\x01" "efgh\x1F ij\t\t\tklmnop\x1F", "q\x1Frstuvw\x19xyz"}},
      {"255 characters", x255 + "\r\nnext", {x255, "next"}},
      {"256 characters", x255 + "y\r\nnext", {x255, "next"}},
      {"long line skipped to its end", x255 + string(700, 'z') + "\nnext\r\n", {x255, "next"}},
      {"long last line", x255 + string(20, 'z'), {x255}},
      {"0x1A ends the file", "a\r\n\x1A" "b\r\n", {"a"}},
      {"0x1A mid-line", "ab\x1A" "cd\r\nef\r\n", {"ab"}},
      {"0x1A first", "\x1A" "a\r\n", {}},
      {"0x1A after CR", "x\r\x1A" "y", {"x"}},
      {"0x1A in the skipped part of a long line", x255 + "zz\x1A" "more\r\nnext", {x255}},
      {"byte-order mark skipped", mark + "a\r\nb", {"a", "b"}},
      {"byte-order mark alone", mark, {}},
      {"byte-order mark, then an empty line", mark + "\r\n", {""}},
      {"byte-order mark, then 0x1A", mark + "\x1A" "a", {}},
      {"only the first mark is skipped", mark + mark + "a", {mark + "a"}},
      {"a mark after the start is text", "a\r\n" + mark + "b", {"a", mark + "b"}},
      {"a start like a mark is text", "\xEF\xBB" "a\r\n", {"\xEF\xBB" "a"}},
      {"part of a mark, then the end", "\xEF", {"\xEF"}},
      {"part of a mark, then 0x1A", "\xEF\xBB\x1A" "a", {"\xEF\xBB"}},
      {"part of a mark, then a line end", "\xEF\r\nb", {"\xEF", "b"}},
      {"the mark is not counted in the line", mark + x255 + "y", {x255}},
  };
  // Small buffers put every byte, CR LF pairs included, on a boundary.
  ExpectLines(cases, {1u, 2u, 3u, 5u, 8u, 13u, 128u, 8192u}, false);
}

// The data file and QDX.STA: 0x1A ends a line and is skipped at a line's
// start, so that lines a counter appends after an editor's end mark count.
TEST(TextFileReader, AnEndMarkThatEndsALine) {
  const string x255(255, 'x');
  const string mark = "\xEF\xBB\xBF";
  const std::vector<LineCase> cases = {
      {"at a line's start: skipped", "a\r\n\x1A" "b\r\n", {"a", "b"}},
      {"mid-line: ends it", "ab\x1A" "cd\r\nef\r\n", {"ab", "cd", "ef"}},
      {"first", "\x1A" "a\r\n", {"a"}},
      {"after CR", "x\r\x1A" "y", {"x", "y"}},
      {"several after a line, then a line end", "a\x1A\x1A\x1A\r\nb\x1A", {"a", "", "b"}},
      {"an editor's end mark after the last line", "a\r\n\x1A", {"a"}},
      {"alone", "\x1A\x1A", {}},
      {"in the skipped part of a long line", x255 + "zz\x1A" "more\r\nnext", {x255, "more", "next"}},
      {"after a byte-order mark", mark + "\x1A" "a", {"a"}},
      {"after part of a mark", "\xEF\xBB\x1A" "a", {"\xEF\xBB", "a"}},
  };
  ExpectLines(cases, {1u, 2u, 3u, 5u, 8u, 8192u}, true);
}

// The buffer's lines found in runs, as a large data file's load finds
// them: cut where CutBufferedLines cuts, or after any LF, each run holding
// up to max lines, the runs' lines taken in turn up to the first run not
// read to its end. Gives the lines of the whole file, a line through
// ReadLineView wherever no run finds one; every step is checked against a
// second reader taking the same lines one at a time, its position too.
using Cutter = std::vector<std::size_t> (*)(const TextReader& reader, std::size_t k);
std::vector<string> ReadAllInRuns(const string& path, std::size_t buffer_size, std::size_t line_limit,
                                  bool end_mark_ends_line, Cutter cutter, std::size_t k, std::size_t max) {
  TextReader runs, one;
  EXPECT_TRUE(OpenTextReader(path, buffer_size, &runs, line_limit).ok());
  EXPECT_TRUE(OpenTextReader(path, buffer_size, &one, line_limit).ok());
  runs.EndMarkEndsLine = one.EndMarkEndsLine = end_mark_ends_line;
  std::vector<string> lines;
  ShortText scratch, other_scratch;
  for (bool got = true; got && lines.size() < 10000;) {
    std::vector<std::size_t> cuts = cutter(runs, k);
    std::size_t taken = 0, next = runs.Pos;
    for (std::size_t run = 0; run + 1 < cuts.size(); ++run) {
      std::vector<std::string_view> found(max);
      std::size_t count = 0;
      const bool whole = FindBufferedLines(runs, cuts[run], cuts[run + 1], found.data(), max, &count, &next);
      for (std::size_t line = 0; line < count; ++line) {
        std::string_view same;
        EXPECT_EQ(ReadBufferedLines(&one, &same, 1), 1u);
        EXPECT_EQ(found[line], same) << "line " << lines.size();
        lines.emplace_back(found[line]);
      }
      taken += count;
      if (!whole) break;
    }
    if (!cuts.empty()) SkipBufferedLines(&runs, next);
    // The reader taking one at a time stands where the runs left theirs,
    // or before the end marks its next try skips.
    std::string_view none;
    if (one.Pos != runs.Pos) {
      EXPECT_EQ(ReadBufferedLines(&one, &none, 1), 0u);
    }
    EXPECT_EQ(one.Pos, runs.Pos) << "after line " << lines.size();
    if (taken > 0) continue;
    std::string_view line, same;
    bool other_got = false;
    EXPECT_TRUE(ReadLineView(&runs, &scratch, &line, &got).ok());
    EXPECT_TRUE(ReadLineView(&one, &other_scratch, &same, &other_got).ok());
    EXPECT_EQ(got, other_got);
    EXPECT_EQ(line, same);
    if (got) lines.emplace_back(line);
  }
  EXPECT_TRUE(CloseTextReader(&runs).ok());
  EXPECT_TRUE(CloseTextReader(&one).ok());
  return lines;
}

// k: the runs, and in its tens how many bytes they take (0: all).
std::vector<std::size_t> CutAsTheLoadCuts(const TextReader& reader, std::size_t k) {
  const std::size_t runs = k % 10, bytes = k / 10 == 0 ? SIZE_MAX : k / 10;
  std::vector<std::size_t> cuts(runs + 1);
  cuts.resize(CutBufferedLines(reader, runs, bytes, cuts.data()) == 0 ? 0 : runs + 1);
  return cuts;
}

// Two runs, the first up to and with the buffer's k-th LF (from 0), and a
// third from the next one, where there are so many.
std::vector<std::size_t> CutAfterLineFeed(const TextReader& reader, std::size_t k) {
  std::size_t cut[2];
  if (CutBufferedLines(reader, 1, SIZE_MAX, cut) == 0) return {};
  std::vector<std::size_t> cuts = {reader.Pos};
  for (std::size_t at = reader.Pos, lf = 0; at < reader.Len && cuts.size() < 3; ++at) {
    if (reader.Buffer[at] == '\n' && (lf++ == k || cuts.size() == 2)) cuts.push_back(at + 1);
  }
  cuts.push_back(reader.Len);
  return cuts;
}

TEST(TextFileReader, BufferedLinesFoundInRunsAreTheLinesOneAtATime) {
  const string x20(20, 'x');
  const string mark = "\xEF\xBB\xBF";
  const std::vector<string> files = {
      "A 1\r\nB 2\r\nC 3\r\nD 4\r\nE 5\r\nF 6\r\n",
      "a\r\nb\rc\nd\n\re\r\r\nf\r\n\ng\n\n\r\r\nh",
      "a\x1A" "b\r\n\x1A\x1A" "c\n\x1A\r\n\x1A" "d\r\x1A\n" "e\x1A\x1A\x1A\r\nf\n\x1A",
      "\x1A\x1A" "a\n\x1A",
      x20 + "\r\n" + x20 + "yz\ra\n" + x20 + "\x1A" "b\r\n" + x20 + "y\r\x1A" + x20 + x20 + "\n\n" + x20,
      mark + "A 1\r\nB 2\n\rC 3\r\n",
      mark + "\x1A\n" + mark + "x\r\n",
      "\xEF\xBB" "a\r\nb\n",
      "\r\n\r\n\n\n\r\r",
      "a\r\nb\r\nc\r",
  };
  TempDir dir;
  const string path = dir.File("in.txt");
  for (const string& bytes : files) {
    WriteBytes(path, bytes);
    for (bool end_mark_ends_line : {false, true}) {
      for (std::size_t line_limit : {std::size_t{4}, kShortTextMax}) {
        const std::vector<string> lines = ReadAllLines(path, 8192, line_limit, false, end_mark_ends_line);
        // Every buffer size puts the buffer's end at every byte.
        for (std::size_t buffer_size = 1; buffer_size <= bytes.size() + 1; ++buffer_size) {
          for (std::size_t max : {std::size_t{1}, std::size_t{2}, std::size_t{64}}) {
            SCOPED_TRACE(testing::Message() << "file " << (&bytes - files.data()) << ", end mark "
                                            << end_mark_ends_line << ", limit " << line_limit << ", buffer "
                                            << buffer_size << ", max " << max);
            for (std::size_t runs : {1u, 2u, 3u, 5u, 8u, 11u, 22u, 73u, 131u, 255u})
              EXPECT_EQ(ReadAllInRuns(path, buffer_size, line_limit, end_mark_ends_line, CutAsTheLoadCuts, runs, max),
                        lines) << runs % 10 << " runs of " << runs / 10 << " bytes";
            for (std::size_t k = 0; k < 12; ++k)
              EXPECT_EQ(ReadAllInRuns(path, buffer_size, line_limit, end_mark_ends_line, CutAfterLineFeed, k, max),
                        lines) << "cut after LF " << k;
          }
        }
      }
    }
  }
}

TEST(TextFileReader, ALineLimitOtherThan255) {
  TempDir dir;
  const string path = dir.File("in.txt");
  const string x267(267, 'x');
  WriteBytes(path, x267 + "\r\n" + x267 + "yz\r\n\xEF\xBB");
  for (bool in_place : {false, true}) {
    for (std::size_t buffer_size : {1u, 7u, 8192u}) {
      SCOPED_TRACE(std::to_string(buffer_size) + (in_place ? ", in place" : ""));
      EXPECT_EQ(ReadAllLines(path, buffer_size, 267, in_place), (std::vector<string>{x267, x267, "\xEF\xBB"}));
      EXPECT_EQ(ReadAllLines(path, buffer_size, 2, in_place), (std::vector<string>{"xx", "xx", "\xEF\xBB"}));
    }
  }
}

TEST(TextFileReader, CrAtTheEndOfABufferFollowedByLf) {
  TempDir dir;
  const string path = dir.File("in.txt");
  // With a 4-byte buffer the CR is the last byte of the first block and the
  // LF the first of the next.
  WriteBytes(path, "abc\r\ndef\r\nghi");
  EXPECT_EQ(ReadAllLines(path, 4), (std::vector<string>{"abc", "def", "ghi"}));
}

// A file a writer is still appending to: a last line whose end has not come
// (nor the LF after a CR) is left unread, and read whole from its start once
// the end has come, also when it began in an earlier buffer or is longer
// than the line limit.
TEST(TextFileReader, AGrowingFileGivesNoLineTheEndCuts) {
  struct Case {
    const char* What;
    std::vector<string> Writes;  // appended in turn, the reader resumed after each
    std::vector<std::vector<string>> Lines;  // the lines each read gives
  };
  const string x300(300, 'x');
  const std::vector<Case> cases = {
      {"name, then its end", {"A.ZIP\r\nGAME.", "ZIP\r\n"}, {{"A.ZIP"}, {"GAME.ZIP"}}},
      {"a CR whose LF may follow", {"A.ZIP\r", "\nB.ZIP\r\n"}, {{}, {"A.ZIP", "B.ZIP"}}},
      {"across buffers", {"ONE.ZIP\nTWO", ".Z", "IP\n"}, {{"ONE.ZIP"}, {}, {"TWO.ZIP"}}},
      {"a byte-order mark cut", {"\xEF\xBB", "\xBF" "A.ZIP\n"}, {{}, {"A.ZIP"}}},
      {"longer than the limit", {x300, "\nB\n"}, {{}, {x300.substr(0, 255), "B"}}},
  };
  TempDir dir;
  const string path = dir.File("QDX.STA");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    WriteBytes(path, "");
    TextReader reader;
    ASSERT_TRUE(OpenTextReader(path, 4, &reader).ok());
    reader.EndMarkEndsLine = reader.Growing = true;
    string written;
    for (std::size_t i = 0; i < c.Writes.size(); ++i) {
      written += c.Writes[i];
      WriteBytes(path, written);
      ResumeTextReader(&reader);
      std::vector<string> lines;
      ShortText line;
      bool got = true;
      while (got) {
        ASSERT_TRUE(ReadLine(&reader, &line, &got).ok());
        if (got) lines.push_back(line);
      }
      EXPECT_EQ(lines, c.Lines[i]) << "after write " << i;
    }
    EXPECT_EQ(TextReaderPosition(reader), written.size());
    EXPECT_TRUE(CloseTextReader(&reader).ok());
  }
}

TEST(TextFileReader, MissingFileAndDirectoryDoNotOpen) {
  TempDir dir;
  TextReader reader;
  EXPECT_FALSE(OpenTextReader(dir.File("missing.txt"), 128, &reader).ok());
  Status status = OpenTextReader(dir.Path(), 128, &reader);
  EXPECT_FALSE(status.ok());
#ifdef _WIN32
  EXPECT_EQ(status.Code, 5);  // ERROR_ACCESS_DENIED: Windows opens no directory as a file
#else
  EXPECT_EQ(status.Code, EISDIR);
#endif
}

TEST(TextFileReader, FailingReadIsReported) {
  TempDir dir;
  const string path = dir.File("in.txt");
  WriteBytes(path, "a\r\nb\r\n");
  TextReader reader;
  ASSERT_TRUE(OpenTextReader(path, 128, &reader).ok());
  FaultArm(1, EIO);
  ShortText line;
  bool got = true;
  Status status = ReadLine(&reader, &line, &got);
  FaultArm(0, 0);
  EXPECT_EQ(status.Code, EIO);
  EXPECT_NE(status.What.find(path), string::npos) << status.What;
  IgnoreStatus(CloseTextReader(&reader));
}

TEST(TextFileWriter, EndsEveryLineWithCrLfAndWritesInBlocks) {
  TempDir dir;
  const string path = dir.File("out.txt");
  FileHandle file;
  ASSERT_TRUE(CreateTruncate(path, &file).ok());
  TextWriter writer;
  StartTextWriter(file, 8, &writer);
  ASSERT_TRUE(WriteLine(&writer, "abc").ok());
  EXPECT_EQ(ReadBytes(path), "");  // 5 bytes wait in the buffer
  ASSERT_TRUE(WriteLine(&writer, "hello world").ok());
  // 18 bytes given: two full blocks of 8 went out, the CR LF waits.
  EXPECT_EQ(ReadBytes(path), "abc\r\nhello world");
  ASSERT_TRUE(WriteLine(&writer, "").ok());
  ASSERT_TRUE(WriteLine(&writer, string("\x1A\0\xC4", 3)).ok());
  ASSERT_TRUE(CloseTextWriter(&writer).ok());
  EXPECT_EQ(ReadBytes(path), string("abc\r\nhello world\r\n\r\n\x1A\0\xC4\r\n", 25));
}

TEST(TextFileWriter, FailingFlushIsReportedAndTheFileStillCloses) {
  TempDir dir;
  const string path = dir.File("out.txt");
  FileHandle file;
  ASSERT_TRUE(CreateTruncate(path, &file).ok());
  TextWriter writer;
  StartTextWriter(file, 2048, &writer);
  ASSERT_TRUE(WriteLine(&writer, "line").ok());
  FaultArm(1, ENOSPC);
  Status status = CloseTextWriter(&writer);
  EXPECT_TRUE(FaultFired());
  FaultArm(0, 0);
  EXPECT_EQ(status.Code, ENOSPC);
  EXPECT_EQ(writer.File.Value, -1);
}

}  // namespace
}  // namespace qdx
