#include "log/log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "platform/interrupt.h"
#include "util/test_support.h"

namespace qdx {
namespace {

using std::string;
using testing_support::ConsoleCapture;
using testing_support::CloseFd;
using testing_support::CrLfLines;
using testing_support::Dup2Fd;
using testing_support::DupFd;
using testing_support::Exists;
using testing_support::ReadBytes;
using testing_support::TempDir;
using testing_support::WriteBytes;

TEST(LogLevel, LevelPosition) {
  struct Case {
    char C;
    int Position;
  };
  const std::vector<Case> cases = {
      {'!', 1}, {'+', 2}, {'*', 3}, {'-', 4},  {'#', 5}, {':', 6}, {' ', 7}, {'%', 14},
      {'a', 0}, {'H', 0}, {'\0', 0}, {'\t', 0}, {'\xFF', 0}, {'$', 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.C));
    EXPECT_EQ(LevelPosition(c.C), c.Position);
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether the text is a stamp such as "05 Mar 14:07:09".
bool IsStamp(const string& text) {
  static const string kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  if (text.size() != 15) return false;
  for (std::size_t i : {0u, 1u, 7u, 8u, 10u, 11u, 13u, 14u})
    if (!IsDigit(text[i])) return false;
  std::size_t month = kMonths.find(text.substr(3, 3));
  return text[2] == ' ' && text[6] == ' ' && text[9] == ':' && text[12] == ':' && month != string::npos &&
         month % 3 == 0;
}

// Replaces the digits (and characters of `also`) after every `key` by
// `placeholder`.
string MaskFigure(string text, const string& key, const string& also, const string& placeholder) {
  for (std::size_t at = text.find(key); at != string::npos; at = text.find(key, at + 1)) {
    std::size_t begin = at + key.size(), end = begin;
    while (end < text.size() && (IsDigit(text[end]) || also.find(text[end]) != string::npos)) ++end;
    if (end > begin) text.replace(begin, end - begin, placeholder);
  }
  return text;
}

// Replaces the stamp of a file line by <stamp> and the run's figures by
// placeholders, so that lines compare as text.
string Masked(const string& line) {
  string out = line;
  if (out.size() >= 18 && out[1] == ' ' && out[17] == ' ' && IsStamp(out.substr(2, 15)))
    out = out.substr(0, 2) + "<stamp>" + out.substr(17);
  out = MaskFigure(out, "mem=", "", "n");
  return MaskFigure(out, "length=", ":", "m:ss");
}

std::vector<string> MaskedLines(const string& text) {
  std::vector<string> lines = CrLfLines(text);
  for (string& line : lines) line = Masked(line);
  return lines;
}

const char kBegin[] = "+ <stamp> QDXT Begin, QDXTOP v1.06 (mem=nK)";
const char kEnd[] = "+ <stamp> QDXT End.  (length=m:ss, mem=nK)";

class LogFileTest : public testing::Test {
 protected:
  void SetUp() override {
    LogReset();
    LogSetVersion("1.06");
    LogSetTag("QDXT");
    LogSetProgram("QDXTOP");
    LogSetLevel(6);
    LogSetEcho(false);
    LogSetFile(path_);
  }
  void TearDown() override { LogReset(); }

  // One run of the log: open, the messages, close.
  void Run(const std::vector<string>& messages) {
    Status status = LogOpen();
    ASSERT_TRUE(status.ok()) << status.What;
    for (const string& message : messages) {
      status = LogMessage(message);
      ASSERT_TRUE(status.ok()) << status.What;
    }
    status = LogClose();
    ASSERT_TRUE(status.ok()) << status.What;
  }

  TempDir dir_;
  string path_ = dir_.File("QDXTOP.LOG");
};

TEST_F(LogFileTest, BeginsWithAnEmptyLineAndStampsAfterTheFirstCharacter) {
  Run({"# Reading data file STATS.DAT", ": Updating GAME.ZIP to 5", "!", "Hello", "", "%high"});
  string text = ReadBytes(path_);
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  EXPECT_EQ(MaskedLines(text), (std::vector<string>{
                                   "",
                                   kBegin,
                                   "# <stamp> QDXT Reading data file STATS.DAT",
                                   ": <stamp> QDXT Updating GAME.ZIP to 5",
                                   "! <stamp> QDXT",
                                   "H <stamp> QDXTello",
                                   "",
                                   kEnd,
                               }));
  // "!" alone: the character, a blank, 15 for the stamp, a blank, the tag.
  EXPECT_EQ(CrLfLines(text)[4].size(), 22u);

  // Once closed, a message reaches no file.
  EXPECT_TRUE(LogMessage("! late").ok());
  EXPECT_EQ(ReadBytes(path_), text);
}

// A failure ends with the name the sysop must look at: the console and the
// file get it whole. Every other message is cut to 82 characters.
TEST_F(LogFileTest, FailuresGoWholeOtherMessagesAreCutTo82Characters) {
  const string failure = "! Log compressed, after byte 484 may be missing: /home/bbs/mystic/logs/" + string(229, 'n');
  ASSERT_EQ(failure.size(), 300u);
  const string message = ": " + string(60, 'a') + string(38, 'b');  // 100 characters
  LogSetEcho(true);
  string console;
  {
    ConsoleCapture capture(dir_);
    Run({failure, message, "# " + string(98, 'c')});
    console = capture.Stop();
  }
  std::vector<string> lines = CrLfLines(ReadBytes(path_));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(Masked(lines[2]), "! <stamp> QDXT" + failure.substr(1));
  EXPECT_EQ(lines[3].size(), 103u);
  EXPECT_EQ(Masked(lines[3]), ": <stamp> QDXT " + string(60, 'a') + string(20, 'b'));
  EXPECT_EQ(Masked(lines[4]), "# <stamp> QDXT " + string(80, 'c'));
  EXPECT_NE(console.find("\n" + failure + "\n" + message.substr(0, 82) + "\n# " + string(80, 'c') + "\n"),
            string::npos)
      << console;
}

// The echo filter decides by a message's kind, which the file never looks
// at: a routine "!" line is left off a quiet console and still logged.
TEST_F(LogFileTest, TheEchoFilterDecidesByTheMessagesKind) {
  LogSetEcho(true);
  LogSetEchoFilter([](std::string_view message, MessageKind kind) {
    return kind != MessageKind::kRoutine && message.starts_with('!');
  });
  string console;
  {
    ConsoleCapture capture(dir_);
    ASSERT_TRUE(LogOpen().ok());
    ASSERT_TRUE(LogMessage("! nothing to count tonight", MessageKind::kRoutine).ok());
    ASSERT_TRUE(LogMessage("! failure").ok());
    ASSERT_TRUE(LogMessage(": entry").ok());
    ASSERT_TRUE(LogClose().ok());
    console = capture.Stop();
  }
  EXPECT_EQ(console, "! failure\n");
  EXPECT_EQ(MaskedLines(ReadBytes(path_)),
            (std::vector<string>{"", kBegin, "! <stamp> QDXT nothing to count tonight", "! <stamp> QDXT failure",
                                 ": <stamp> QDXT entry", kEnd}));
}

// Whether a message is worth putting together: the log file's level or the
// console's filter takes it.
TEST_F(LogFileTest, LogTakesTellsWhetherTheFileOrTheConsoleGetsAMessage) {
  auto quiet = [](std::string_view message, MessageKind kind) {
    return kind != MessageKind::kRoutine && message.starts_with('!');
  };
  struct Case {
    int Level;
    bool Echo;
    bool Quiet;
    bool Entry, Failure, RoutineFailure;  // ": ...", "! ...", and "! ..." routine
  };
  const Case cases[] = {
      {6, false, false, true, true, true},  {4, false, false, false, true, true},
      {4, true, true, false, true, true},   {4, true, false, true, true, true},
      {-1, true, true, false, true, false}, {-1, false, false, false, false, false},
  };
  ASSERT_TRUE(LogOpen().ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.Level << (c.Echo ? " echo" : "") << (c.Quiet ? " quiet" : ""));
    LogSetLevel(static_cast<std::int16_t>(c.Level));
    LogSetEcho(c.Echo);
    LogSetEchoFilter(c.Quiet ? +quiet : nullptr);
    EXPECT_EQ(LogTakes(':'), c.Entry);
    EXPECT_EQ(LogTakes('!'), c.Failure);
    EXPECT_EQ(LogTakes('!', MessageKind::kRoutine), c.RoutineFailure);
  }
  LogSetEcho(false);
  ASSERT_TRUE(LogClose().ok());
}

TEST_F(LogFileTest, LevelFilterDecidesWhatTheFileGets) {
  // A message is written when the position of its first character in
  // "!+*-#:       %" is at most level + 1; a character not in it always is.
  struct Message {
    string Text;
    int Position;
  };
  const std::vector<Message> messages = {
      {"! failure", 1}, {"+ begin", 2}, {"* step", 3}, {"- minus", 4},  {"# file", 5},
      {": entry", 6},   {"  blank", 7}, {"% rare", 14}, {"x other", 0}, {"", 0},
  };
  for (int level : {0, 1, 2, 3, 4, 5, 6, 12, 13, 32767}) {
    SCOPED_TRACE("level " + std::to_string(level));
    std::filesystem::remove(path_);
    LogSetLevel(static_cast<std::int16_t>(level));
    std::vector<string> texts;
    for (const Message& m : messages) texts.push_back(m.Text);
    Run(texts);

    std::vector<string> expected = {""};
    if (2 <= level + 1) expected.push_back(kBegin);
    for (const Message& m : messages) {
      if (m.Text.empty()) expected.push_back("");
      else if (m.Position <= level + 1) expected.push_back(Masked(m.Text.substr(0, 1) + " 01 Jan 00:00:00 QDXT" + m.Text.substr(1)));
    }
    if (2 <= level + 1) expected.push_back(kEnd);
    EXPECT_EQ(MaskedLines(ReadBytes(path_)), expected);
  }
}

TEST_F(LogFileTest, TagIsFourCharactersUpperCased) {
  struct Case {
    string Tag, Stored;
  };
  const std::vector<Case> cases = {
      {"QDXT", "QDXT"}, {"ab", "AB  "}, {"abcdef", "ABCD"}, {"", "    "}, {"q\xE4", "Q\xE4  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Tag);
    std::filesystem::remove(path_);
    LogSetTag(c.Tag);
    Run({"! x"});
    std::vector<string> lines = CrLfLines(ReadBytes(path_));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2].substr(18), c.Stored + " x");
  }
}

TEST_F(LogFileTest, AnExistingLogIsKeptAndAppendedTo) {
  WriteBytes(path_, "earlier run\r\n");
  Run({"! first"});
  Run({"! second"});
  std::vector<string> lines = MaskedLines(ReadBytes(path_));
  EXPECT_EQ(lines, (std::vector<string>{"earlier run", "", kBegin, "! <stamp> QDXT first", kEnd, "", kBegin,
                                        "! <stamp> QDXT second", kEnd}));
}

TEST_F(LogFileTest, AnEndMarkAmongTheLast128BytesIsCut) {
  struct Case {
    const char* Rule;
    string Old, Kept;
  };
  const string early = "old\x1A" + string(200, 'x');
  const std::vector<Case> cases = {
      {"short file", "abc\x1A" "def", "abc"},
      {"mark is the last byte", "abc\r\n\x1A", "abc\r\n"},
      {"first of several marks", "a\x1A" "b\x1A" "c", "a"},
      {"an earlier mark stays", early + "\r\nlast\x1A" "after\x1A", early + "\r\nlast"},
      {"mark first of the last 128", string(172, 'a') + "\x1A" + string(127, 'b'), string(172, 'a')},
      {"mark just before the last 128", string(171, 'a') + "\x1A" + string(128, 'b'),
       string(171, 'a') + "\x1A" + string(128, 'b')},
      {"no mark", "plain\r\n", "plain\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Rule);
    WriteBytes(path_, c.Old);
    Run({});
    string text = ReadBytes(path_);
    ASSERT_GE(text.size(), c.Kept.size());
    EXPECT_EQ(text.substr(0, c.Kept.size()), c.Kept);
    EXPECT_EQ(MaskedLines(text.substr(c.Kept.size())), (std::vector<string>{"", kBegin, kEnd}));
  }
}

TEST_F(LogFileTest, ALogThatCannotBeCreatedLeavesTheConsoleOnly) {
  for (const string& name : {dir_.File("no/such/dir/QDXTOP.LOG"), dir_.Path()}) {
    SCOPED_TRACE(name);
    LogSetFile(name);
    Run({"! failure"});
  }
  EXPECT_FALSE(Exists(dir_.File("no")));
  EXPECT_TRUE(std::filesystem::is_empty(dir_.Path()));
}

// A log that is there but will not open to append (a root run's, or one
// the disk refuses) says so after Begin and is left as it was; one that is
// not there yet is created, as ever.
TEST_F(LogFileTest, ALogThatIsThereButWillNotOpenSaysSoOnTheConsole) {
  struct Case {
    bool Exists;
    int Error;
  };
  for (const Case& c : {Case{true, EACCES}, Case{true, EIO}, Case{false, EACCES}}) {
    SCOPED_TRACE(testing::Message() << c.Exists << " " << c.Error);
    std::filesystem::remove(path_);
    if (c.Exists) WriteBytes(path_, "earlier run\r\n");
    LogSetFile(path_);
    LogSetEcho(true);
    string console;
    {
      ConsoleCapture capture(dir_);
      // The first file operation of the log is its open to append.
      FaultArm(1, c.Error);
      Run({"! failure"});
      FaultArm(0, 0);
      console = capture.Stop();
    }
    std::vector<string> lines;
    for (std::size_t at = 0, end; (end = console.find('\n', at)) != string::npos; at = end + 1)
      lines.push_back(Masked(console.substr(at, end - at)));
    std::vector<string> expected = {"", "+ Begin, QDXTOP v1.06 (mem=nK)", "! failure",
                                    "+ End.  (length=m:ss, mem=nK)"};
    if (c.Exists) {
      expected.insert(expected.begin() + 2, "! Unable to log to " + path_ + ": " + ErrorText(c.Error));
      EXPECT_EQ(ReadBytes(path_), "earlier run\r\n");
    } else {
      EXPECT_EQ(MaskedLines(ReadBytes(path_)), (std::vector<string>{"", kBegin, "! <stamp> QDXT failure", kEnd}));
    }
    EXPECT_EQ(lines, expected);
  }
}

TEST_F(LogFileTest, TheConsoleShowsEveryMessageUnstampedAndCut) {
  LogSetLevel(1);
  LogSetEcho(true);
  const string long_message = ": " + string(100, 'd');
  string console;
  {
    ConsoleCapture capture(dir_);
    Run({"# Reading data file STATS.DAT", long_message, "", "! failure"});
    console = capture.Stop();
  }
  std::vector<string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = console.find('\n', at)) != string::npos; at = end + 1)
    lines.push_back(Masked(console.substr(at, end - at)));
  EXPECT_EQ(at, console.size());
  EXPECT_EQ(lines, (std::vector<string>{"", "+ Begin, QDXTOP v1.06 (mem=nK)", "# Reading data file STATS.DAT",
                                        long_message.substr(0, 82), "", "! failure",
                                        "+ End.  (length=m:ss, mem=nK)"}));
  // The file at level 1: the empty lines, Begin, End and the failure only.
  EXPECT_EQ(MaskedLines(ReadBytes(path_)),
            (std::vector<string>{"", kBegin, "", "! <stamp> QDXT failure", kEnd}));
}

TEST_F(LogFileTest, WithoutAFileNameNoFileIsTouched) {
  LogSetFile("");
  LogSetEcho(true);
  string console;
  {
    ConsoleCapture capture(dir_);
    Run({"! failure"});
    console = capture.Stop();
  }
  EXPECT_EQ(Masked(console), "\n+ Begin, QDXTOP v1.06 (mem=nK)\n! failure\n+ End.  (length=m:ss, mem=nK)\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.Path()), std::filesystem::directory_iterator()), 1);
}

// A run of messages given together (LogMessages) leaves the console, the log
// file and the Status exactly as the same messages given one at a time do,
// whatever takes them and whatever fails: across several fills of the log's
// buffer, with a message too long, one of another first character and an
// empty one among them, a write of the log that fails, a Ctrl-C in one, and
// a console that takes nothing.
TEST_F(LogFileTest, ARunOfMessagesGoesAsEachGivenAloneWould) {
  std::vector<string> messages;
  for (int i = 0; i < 4000; ++i) {
    messages.push_back(": Updating FILES\\AREA" + std::to_string(i % 40) + "\\F" + std::to_string(1000000 + i) +
                       ".ZIP to " + std::to_string(i * 7));
    if (i == 5) messages.push_back(": " + string(100, 'x'));
    if (i == 2100) messages.push_back("# another kind");
    if (i == 3000) messages.push_back("");
  }
  string text;
  std::vector<std::uint32_t> bounds = {0};
  for (const string& m : messages) bounds.push_back(static_cast<std::uint32_t>((text += m).size()));

  struct Case {
    const char* Name;
    int Level;
    bool Echo, Quiet;
    int FailAt, CtrlCAt;  // the file operation after LogOpen that fails or takes a Ctrl-C; 0: none
    bool FullConsole;     // a console whose every write fails
  };
  const Case cases[] = {
      {"console and file", 6, true, false, 0, 0, false}, {"console only", 4, true, false, 0, 0, false},
      {"quiet console", 6, true, true, 0, 0, false},     {"file only", 6, false, false, 0, 0, false},
      {"neither", -1, false, false, 0, 0, false},        {"the log's second write fails", 6, true, false, 2, 0, false},
#ifndef _WIN32
      // Ctrl-C as a POSIX signal from inside the process, and /dev/full.
      {"Ctrl-C in the log's third write", 6, true, false, 0, 3, false},
      {"Ctrl-C, no console", 6, false, false, 0, 2, false},
      {"a full console", 6, true, false, 0, 0, true},
#endif
  };
  InstallInterruptHandler();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    string consoles[2], logs[2];
    Status statuses[2];
    for (int together = 0; together < 2; ++together) {
      std::filesystem::remove(path_);
      SetUp();
      LogSetLevel(static_cast<std::int16_t>(c.Level));
      LogSetEcho(c.Echo);
      if (c.Quiet) LogSetEchoFilter([](std::string_view m, MessageKind) { return m.starts_with('!'); });
      {
        ConsoleCapture capture(dir_);
        int saved = -1;
#ifndef _WIN32
        if (c.FullConsole) {
          saved = DupFd(2);
          int full = ::open("/dev/full", O_WRONLY);
          ASSERT_GE(full, 0);
          Dup2Fd(full, 2);
          CloseFd(full);
        }
#endif
        ASSERT_TRUE(LogOpen().ok());
        FaultArm(c.FailAt, ENOSPC);
        if (c.CtrlCAt > 0) FaultAtOperation(c.CtrlCAt, [](const string&) { std::raise(SIGINT); });
        Status& status = statuses[together];
        if (together) {
          status = LogMessages(text, bounds.data(), messages.size(), ':');
        } else {
          for (const string& m : messages)
            if (!(status = LogMessage(m)).ok()) break;
        }
        FaultArm(0, 0);
        FaultAtOperation(0, nullptr);
        ClearInterrupt();
        LogAbort(ShortText());
        if (saved >= 0) {
          IgnoreStatus(ConsoleFlush());
          Dup2Fd(saved, 2);
          CloseFd(saved);
        }
        consoles[together] = capture.Stop();
      }
      logs[together] = ReadBytes(path_);
    }
    EXPECT_EQ(statuses[1].Code, statuses[0].Code);
    EXPECT_EQ(statuses[1].Interrupted, statuses[0].Interrupted);
    EXPECT_EQ(Masked(consoles[1]), Masked(consoles[0]));
    EXPECT_EQ(MaskedLines(logs[1]), MaskedLines(logs[0]));
    // Each case reaches what it names.
    bool failed = c.FailAt > 0 || c.CtrlCAt > 0 || c.FullConsole;
    EXPECT_EQ(statuses[0].ok(), !failed) << statuses[0].What;
    if (c.Level == 6 && !failed) {
      EXPECT_EQ(CrLfLines(logs[0]).size(), messages.size() + 2);
    }
  }
}

}  // namespace
}  // namespace qdx
