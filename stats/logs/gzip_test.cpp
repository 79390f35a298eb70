#include "stats/logs/gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "platform/files.h"
#include "util/test_support.h"

namespace qdx {
namespace {

using std::string;
using testing_support::TempDir;
using testing_support::WriteBytes;

// One gzip member of `data`, made by zlib itself; with `full_header` the
// header carries a name, an extra field, a comment and its own CRC, as
// other compressors write them.
string Gzip(const string& data, bool full_header = false) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  gz_header header{};
  unsigned char extra[] = {'Q', 'X', 2, 0, 'h', 'i'};
  char name[] = "access.log.1";
  char comment[] = "rotated";
  if (full_header) {
    header.extra = extra;
    header.extra_len = sizeof extra;
    header.name = reinterpret_cast<Bytef*>(name);
    header.comment = reinterpret_cast<Bytef*>(comment);
    header.hcrc = 1;
    EXPECT_EQ(deflateSetHeader(&stream, &header), Z_OK);
  }
  string out(deflateBound(&stream, static_cast<uLong>(data.size())) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// A log of `size` bytes: lines of text with stretches of random bytes, so
// that the compressed file spans several of the reader's input blocks.
string LogBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  string out;
  while (out.size() < size) {
    // Appended part by part: GCC 12 warns wrongly (-Wrestrict) on a chain of + here.
    out += "2026-08-14 03:";
    out += std::to_string(random() % 60);
    out += " GET /files/FILE";
    out += std::to_string(random() % 5000);
    out += ".ZIP 200\n";
    if (random() % 3 == 0)
      for (int i = 0; i < 200; ++i) out += static_cast<char>(random());
  }
  out.resize(size);
  return out;
}

struct ReadResult {
  string Bytes;
  bool Damaged = false;
  Status Failure;
};

// Reads the whole file through a buffer of `chunk` bytes.
ReadResult ReadAll(const string& path, std::size_t chunk) {
  ReadResult result;
  FileHandle file;
  result.Failure = OpenRead(path, &file);
  if (!result.Failure.ok()) return result;
  GzipReader reader;
  result.Failure = OpenGzip(file, &reader);
  std::vector<char> buffer(chunk);
  while (result.Failure.ok()) {
    std::size_t got = 0;
    result.Failure = ReadGzip(&reader, buffer.data(), buffer.size(), &got);
    if (got == 0) break;
    result.Bytes.append(buffer.data(), got);
  }
  result.Damaged = reader.Damaged;
  CloseGzip(&reader);
  EXPECT_TRUE(Close(&file).ok());
  return result;
}

TEST(Gzip, RecognisesAMembersStart) {
  EXPECT_TRUE(LooksLikeGzip(Gzip("x")));
  EXPECT_TRUE(LooksLikeGzip(string("\x1f\x8b\x08", 3)));
  for (const string& other : {string(), string("\x1f\x8b"), string("\x1f\x8b\x07", 3), string("\x8b\x1f\x08", 3),
                              string("BZh91AY"), string("\xfd" "7zXZ", 5), string("GET /")})
    EXPECT_FALSE(LooksLikeGzip(other)) << testing::PrintToString(other);
}

TEST(Gzip, AWholeFileReadsBackThroughAnyBuffer) {
  TempDir dir;
  const string data = LogBytes(600000, 1);
  const string compressed = Gzip(data);
  ASSERT_GT(compressed.size(), std::size_t{300000});  // more than two input blocks
  WriteBytes(dir.File("a.gz"), compressed);
  for (std::size_t chunk : {std::size_t{1}, std::size_t{4093}, std::size_t{65536}, std::size_t{1} << 20}) {
    ReadResult result = ReadAll(dir.File("a.gz"), chunk);
    ASSERT_TRUE(result.Failure.ok()) << chunk;
    EXPECT_EQ(result.Bytes.size(), data.size()) << chunk;
    EXPECT_TRUE(result.Bytes == data) << chunk;
    EXPECT_FALSE(result.Damaged) << chunk;
  }
}

TEST(Gzip, MembersBackToBackAndWhatMayFollowThem) {
  TempDir dir;
  const string a = LogBytes(200000, 2), b = "one line\n", c = LogBytes(5000, 3);
  const string members = Gzip(a) + Gzip("") + Gzip(b, true) + Gzip(c);
  struct Case {
    const char* What;
    string After;
    bool Damaged;
  };
  const Case cases[] = {
      {"nothing", "", false},
      {"one zero", string(1, '\0'), false},
      {"zeros past an input block", string(300000, '\0'), false},
      {"garbage", "garbage", true},
      {"zeros, then garbage", string(10, '\0') + "x", true},
      {"zeros, then a member", string(10, '\0') + Gzip("lost\n"), true},
      {"the start of a member alone", "\x1f", true},
      {"a member's magic and no method", "\x1f\x8b", true},
      {"a magic and a wrong method", string("\x1f\x8b\x07\0\0\0\0\0\0\x03", 10), true},
  };
  for (const Case& test : cases) {
    WriteBytes(dir.File("m.gz"), members + test.After);
    ReadResult result = ReadAll(dir.File("m.gz"), 65536);
    ASSERT_TRUE(result.Failure.ok()) << test.What;
    EXPECT_TRUE(result.Bytes == a + b + c) << test.What << ": " << result.Bytes.size() << " bytes";
    EXPECT_EQ(result.Damaged, test.Damaged) << test.What;
  }
}

TEST(Gzip, AnEmptyMemberIsNoBytesAndNoDamage) {
  TempDir dir;
  WriteBytes(dir.File("e.gz"), Gzip(""));
  ReadResult result = ReadAll(dir.File("e.gz"), 100);
  ASSERT_TRUE(result.Failure.ok());
  EXPECT_EQ(result.Bytes, "");
  EXPECT_FALSE(result.Damaged);
}

TEST(Gzip, AFileWithNoMemberIsNoBytesAndDamaged) {
  TempDir dir;
  for (const string& bytes : {string(), string("2026-08-14 GET /a.zip\n"), string(64, '\0')}) {
    WriteBytes(dir.File("n.gz"), bytes);
    ReadResult result = ReadAll(dir.File("n.gz"), 100);
    ASSERT_TRUE(result.Failure.ok());
    EXPECT_EQ(result.Bytes, "");
    EXPECT_TRUE(result.Damaged) << bytes.size();
  }
}

// A file that logrotate is still compressing: wherever it is cut, what comes
// back is what the whole file begins with, and the cut shows.
TEST(Gzip, ACutFileGivesItsGoodPrefix) {
  TempDir dir;
  const string first = LogBytes(400000, 4), second = LogBytes(3000, 5);
  const string one = Gzip(first);
  const string both = one + Gzip(second, true);
  const std::size_t block = std::size_t{128} << 10;
  ASSERT_GT(one.size(), 2 * block + 7);  // the first member spans three input blocks
  std::vector<std::size_t> cuts;
  for (std::size_t i = 0; i < 40; ++i) cuts.push_back(i);  // every byte of the header and the first block's start
  for (std::size_t at : {block - 1, block, block + 1, 2 * block + 7, one.size() / 2})
    cuts.push_back(at);
  for (std::size_t back = 1; back <= 8; ++back) cuts.push_back(one.size() - back);  // into the trailer
  for (std::size_t i = one.size() + 1; i < both.size(); i += 97) cuts.push_back(i);  // into the second member
  cuts.push_back(both.size() - 1);
  for (std::size_t cut : cuts) {
    WriteBytes(dir.File("c.gz"), both.substr(0, cut));
    ReadResult result = ReadAll(dir.File("c.gz"), 65536);
    ASSERT_TRUE(result.Failure.ok()) << cut;
    EXPECT_TRUE(result.Damaged) << cut;
    ASSERT_LE(result.Bytes.size(), first.size() + second.size()) << cut;
    EXPECT_TRUE(result.Bytes == (first + second).substr(0, result.Bytes.size())) << cut;
    if (cut >= one.size()) {
      EXPECT_GE(result.Bytes.size(), first.size()) << cut;  // the whole first member
    }
  }
  // A deflate stream holds back little: a cut past the middle gives most of it.
  WriteBytes(dir.File("c.gz"), one.substr(0, one.size() - 100));
  EXPECT_GT(ReadAll(dir.File("c.gz"), 65536).Bytes.size(), first.size() - 2000);
}

TEST(Gzip, DamagedDataIsDamaged) {
  TempDir dir;
  const string data = LogBytes(100000, 6);
  const string compressed = Gzip(data);
  // A changed check (CRC) or length in the trailer: every byte came, wrongly vouched for.
  for (std::size_t from_end : {std::size_t{8}, std::size_t{3}}) {
    string bad = compressed;
    bad[bad.size() - from_end] = static_cast<char>(bad[bad.size() - from_end] ^ 0x40);
    WriteBytes(dir.File("d.gz"), bad);
    ReadResult result = ReadAll(dir.File("d.gz"), 65536);
    ASSERT_TRUE(result.Failure.ok());
    EXPECT_TRUE(result.Bytes == data);
    EXPECT_TRUE(result.Damaged) << from_end;
  }
  // A changed byte inside the compressed data: the read ends, and says so.
  for (std::size_t at : {std::size_t{10}, std::size_t{11}, compressed.size() / 3, compressed.size() / 2}) {
    string bad = compressed;
    bad[at] = static_cast<char>(~bad[at]);
    WriteBytes(dir.File("d.gz"), bad);
    ReadResult result = ReadAll(dir.File("d.gz"), 65536);
    ASSERT_TRUE(result.Failure.ok());
    EXPECT_TRUE(result.Damaged) << at;
  }
}

// A read that fails is the caller's failure to judge: it comes back as the
// platform gave it, loses no decoded byte, and the reader goes on after it.
TEST(Gzip, AFailingReadIsReportedAndTheReaderGoesOn) {
  TempDir dir;
  const string data = LogBytes(500000, 7);
  const string path = dir.File("f.gz");
  WriteBytes(path, Gzip(data));
  FileHandle file;
  ASSERT_TRUE(OpenRead(path, &file).ok());
  GzipReader reader;
  ASSERT_TRUE(OpenGzip(file, &reader).ok());
  string bytes;
  std::vector<char> buffer(10000);
  std::size_t got = 0;
  // The very first read fails.
  FaultArm(1, EIO);
  Status status = ReadGzip(&reader, buffer.data(), buffer.size(), &got);
  FaultArm(0, 0);
  EXPECT_EQ(status.Code, EIO);
  EXPECT_EQ(got, 0u);
  EXPECT_NE(status.What.find(path), string::npos) << status.What;
  // Halfway, every read fails until the seam is disarmed.
  int failures = 0;
  for (;;) {
    if (bytes.size() > data.size() / 2 && failures < 3) FaultArm(1, EIO);
    status = ReadGzip(&reader, buffer.data(), buffer.size(), &got);
    FaultArm(0, 0);
    if (!status.ok()) {
      EXPECT_EQ(status.Code, EIO);
      EXPECT_EQ(got, 0u);
      ++failures;
      continue;
    }
    if (got == 0) break;
    bytes.append(buffer.data(), got);
  }
  EXPECT_EQ(failures, 3);
  EXPECT_TRUE(bytes == data) << bytes.size();
  EXPECT_FALSE(reader.Damaged);
  CloseGzip(&reader);
  EXPECT_TRUE(Close(&file).ok());
}

TEST(Gzip, OpeningAgainStartsOverAndClosingIsAlwaysSafe) {
  TempDir dir;
  const string data = LogBytes(50000, 8);
  WriteBytes(dir.File("r.gz"), Gzip(data) + "junk");
  GzipReader never;
  CloseGzip(&never);
  std::size_t got = 1;
  char byte;
  EXPECT_TRUE(ReadGzip(&never, &byte, 1, &got).ok());
  EXPECT_EQ(got, 0u);

  FileHandle file;
  ASSERT_TRUE(OpenRead(dir.File("r.gz"), &file).ok());
  GzipReader reader;
  ASSERT_TRUE(OpenGzip(file, &reader).ok());
  std::vector<char> buffer(data.size() + 100);
  // To the end, damaged by the junk; then again from the start, undamaged so far.
  string all;
  while (ReadGzip(&reader, buffer.data(), buffer.size(), &got).ok() && got > 0) all.append(buffer.data(), got);
  EXPECT_TRUE(all == data);
  EXPECT_TRUE(reader.Damaged);
  ASSERT_TRUE(OpenGzip(file, &reader).ok());
  EXPECT_FALSE(reader.Damaged);
  ASSERT_TRUE(ReadGzip(&reader, buffer.data(), 10, &got).ok());
  EXPECT_EQ(string(buffer.data(), got), data.substr(0, 10));
  CloseGzip(&reader);
  CloseGzip(&reader);
  EXPECT_TRUE(ReadGzip(&reader, buffer.data(), 10, &got).ok());
  EXPECT_EQ(got, 0u);
  EXPECT_TRUE(Close(&file).ok());
}

}  // namespace
}  // namespace qdx
