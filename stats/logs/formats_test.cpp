#include "stats/logs/formats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qdx {
namespace {

using std::string;
using std::string_view;
using Names = std::vector<string>;

Names Downloads(const string& format_word, const string& line) {
  LogFormat format;
  string why;
  EXPECT_TRUE(ParseLogFormat(format_word, &format, &why)) << why;
  string scratch;
  std::vector<std::string_view> views;
  FindDownloads(format, line, &scratch, &views);
  return Names(views.begin(), views.end());
}

struct Case {
  string Format;
  string Line;
  Names Expected;
};

// Each case also checks the format's key and its ending of no download: a
// line it reads a download from holds the key and does not end in that
// ending, or the line would be passed over unread.
void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Format + ": " + testing::PrintToString(c.Line));
    EXPECT_EQ(Downloads(c.Format, c.Line), c.Expected);
    LogFormat format;
    string why;
    ASSERT_TRUE(ParseLogFormat(c.Format, &format, &why)) << why;
    if (!c.Expected.empty()) {
      EXPECT_NE(c.Line.find(DownloadKey(format)), string::npos);
      string_view text = c.Line;
      if (text.ends_with('\r')) text.remove_suffix(1);
      string_view ending = NoDownloadEnding(format);
      if (!ending.empty()) {
        EXPECT_FALSE(text.ends_with(ending));
      }
    }
  }
}

TEST(LogFormats, SynchronetCountsEveryLayoutOfAFileAreaDownload) {
  Check({
      // Since 2024, since 2018, 2018 to 2024, before 2018 (the caller's alias first).
      {"synchronet", "D- downloaded GAME.ZIP (123456 bytes) from Main Games", {"GAME.ZIP"}},
      {"synchronet", "D- downloaded from Main Games: /sbbs/files/games/GAME.ZIP (123,456 bytes)\r", {"GAME.ZIP"}},
      {"synchronet", "D- downloaded GAME.ZIP from Main Games\r", {"GAME.ZIP"}},
      {"synchronet", "D- Digital Man downloaded GAME.ZIP from Main Games", {"GAME.ZIP"}},
      // Without a byte count the name ends at the first " from "; an area's name may hold more.
      {"synchronet", "D- downloaded MY GAME.ZIP from Files from the 90s", {"MY GAME.ZIP"}},
      {"synchronet", "D- Digital Man downloaded MY GAME.ZIP from Files from the 90s", {"MY GAME.ZIP"}},
      {"synchronet", "D- downloaded A from B.ZIP (5 bytes) from Files from the 90s", {"A from B.ZIP"}},
      {"synchronet", "D- downloaded GAME.ZIP from ", {}},
      // D- lines that name no area: an attachment, a file a script sends, SFTP outside every area.
      {"synchronet", "D- downloaded attachment: /sbbs/data/file/0001.in/PIC.JPG (2,048 bytes)", {}},
      {"synchronet", "D- downloaded attachment: /sbbs/data/file/0001.in/NEWS from HQ.TXT (9 bytes)", {}},
      {"synchronet", "D- downloaded attached file: NEWS from HQ.TXT", {}},
      {"synchronet", "D- downloaded QWK packet", {}},
      {"synchronet", "D- downloaded file: /sbbs/xtrn/tw2/SCORES.TXT (1,024 bytes)", {}},
      {"synchronet", "D- downloaded /sbbs/files/incoming/LOOSE.ZIP (5000 bytes)", {}},
      {"synchronet", "D- downloaded /sbbs/files/incoming/Music from Mars.ZIP (5000 bytes)", {}},
      {"synchronet", "  D- downloaded from Old: Stuff: C:\\SBBS\\FILES\\OLD (2) (1 bytes)", {"OLD (2)"}},
      {"synchronet", "D- downloaded MY FILE.TXT (12 bytes) from Area (old)", {"MY FILE.TXT"}},
      // A file named "from" in the first layout.
      {"synchronet", "D- downloaded from (9 bytes) from Main", {"from"}},
      {"synchronet", "D! attempted to download from Main Games: GAME.ZIP", {}},
      {"synchronet", "U- uploaded GAME.ZIP (123 bytes) to Uploads", {}},
      {"synchronet", "D- downloaded GAME.ZIP", {}},  // cut short: no size part
      {"synchronet", "@  21:05  Thu Aug 14 2026  Node   1", {}},
      {"synchronet", "", {}},
  });
}

// The FTP server's lines reach a console log or syslog with whatever is
// put before them: found wherever they stand.
TEST(LogFormats, SynchronetFtpCountsFileBaseDownloadsWhereverTheLineStands) {
  const string tail = " (3 times total, 2 files in 1.2M bytes today)";
  Check({
      {"synchronet-ftp", "0042 <Digital Man> DATA downloaded: /sbbs/files/games/GAME.ZIP" + tail, {"GAME.ZIP"}},
      {"synchronet-ftp",
       "Jan  8 10:47:23 host synchronet[3088619]: ftp 0042 <Digital Man> DATA downloaded: "
       "/sbbs/files/games/GAME.ZIP" + tail + "\r",
       {"GAME.ZIP"}},
      {"synchronet-ftp", "1/8 10:47:23a  0042 <x> DATA downloaded: C:\\SBBS\\FILES\\MY GAME (2).ZIP (1 times total)",
       {"MY GAME (2).ZIP"}},
      {"synchronet-ftp", "0042 <Digital Man> DATA downloaded: /sbbs/files/LOOSE.ZIP (not found in filebase!)", {}},
      {"synchronet-ftp", "0042 <Digital Man> DATA uploaded: /sbbs/files/uploads/UP.ZIP" + tail, {}},
      {"synchronet-ftp", "0042 <Digital Man> DATA downloaded: /sbbs/files/games/GAME.ZIP (3 times", {}},
      {"synchronet-ftp", "D- downloaded GAME.ZIP (123456 bytes) from Main Games", {}},
      {"synchronet", "0042 <Digital Man> DATA downloaded: /sbbs/files/games/GAME.ZIP" + tail, {}},
  });
}

TEST(LogFormats, MysticCountsSingleAndBatchDownloadsButNotFailedOnes) {
  Check({
      {"mystic", "Nov 10 2013 13:16 Downloaded: GAME.ZIP", {"GAME.ZIP"}},
      {"mystic", "Nov 10 2013 13:16 Download: GAME.ZIP\r", {"GAME.ZIP"}},
      {"mystic", "Nov 10 2013 13:16 Download: /mystic/files/A B.ZIP", {"A B.ZIP"}},
      {"mystic", "Nov 10 2013 13:16 Download of GAME.ZIP FAILED", {}},
      {"mystic", "Nov 10 2013 13:16 Download: GAME.ZIP FAILED", {}},
      {"mystic", "Nov 10 2013 13:16 Downloaded: GAME.ZIP FAILED\r", {}},
      {"mystic", "Nov 10 2013 13:16 Downloaded: FAILED", {}},
      {"mystic", "Nov 10 2013 13:16 Downloaded:  FAILED", {}},
      {"mystic", "Nov 10 2013 13:16 Downloaded: GAME.ZIP FAILED ", {}},
      // Only the word after a blank: a name ending in its letters is a name.
      {"mystic", "Nov 10 2013 13:16 Downloaded: GAME.FAILED", {"GAME.FAILED"}},
      {"mystic", "Nov 10 2013 13:16 Download: FAILED.ZIP\r", {"FAILED.ZIP"}},
      // One member taken out of an archive is no download of the archive.
      {"mystic", "Nov 10 2013 13:16 Download from GAME.ZIP: README.TXT", {}},
      {"mystic", "Nov 10 2013 13:16 Uploaded: GAME.ZIP", {}},
      {"mystic", "Nov 10 2013 13:16 User logged in", {}},
      {"mystic", "Nov 10 2013 13:16 Downloaded: ", {}},
      // The stamp in other spacings, or none, or one word off its length.
      {"mystic", "Nov  1 2013 13:16 Downloaded: A.ZIP", {"A.ZIP"}},
      {"mystic", "  Nov 10\t2013 13:16  Downloaded: B.ZIP", {"B.ZIP"}},
      {"mystic", "Downloaded: C.ZIP", {"C.ZIP"}},
      {"mystic", "Nov 10 2013 13:16:05 Downloaded: D.ZIP", {}},
      {"mystic", "Nov 10 2013 13.16 Downloaded: E.ZIP", {}},
  });
}

// Every version's layout gives the one upper-case 8.3 name the board keeps.
TEST(LogFormats, WwivCountsEveryLayoutUnderTheBoardsOwnName) {
  Check({
      // Before 2016 (and batches later): double quotes, padded, no period.
      {"wwiv", "   Downloaded \"GAME    .ZIP\" (2345 cps)", {"GAME.ZIP"}},
      {"wwiv", "   Downloaded \"GAME    .ZIP\"\r", {"GAME.ZIP"}},
      // 2016 to 2022: padded.
      {"wwiv", "   Downloaded 'GAME    .ZIP' (2345 cps).", {"GAME.ZIP"}},
      {"wwiv", "   Downloaded 'GAME    .ZIP'.", {"GAME.ZIP"}},
      // Today: unpadded, lower case.
      {"wwiv", "   Downloaded 'game.zip' (2345 cps).", {"GAME.ZIP"}},
      {"wwiv", "   Downloaded 'game.zip'.\r", {"GAME.ZIP"}},
      {"wwiv", "   Downloaded 'GAME.ZIP'.", {"GAME.ZIP"}},
      // A padded name without an extension, one of a letter, a quote in a name.
      {"wwiv", "   Downloaded 'README  .   '.", {"README"}},
      {"wwiv", "   Downloaded 'readme'.", {"README"}},
      {"wwiv", "   Downloaded \"A       .C  \"", {"A.C"}},
      {"wwiv", "   Downloaded 'it's.zip'.", {"IT'S.ZIP"}},
      {"wwiv", "   Downloaded '        .   '.", {}},
      {"wwiv", "   Downloaded 'GAME.ZIP", {}},
      {"wwiv", "   Downloaded 'GAME.ZIP' (2345 cps) and more.", {}},
      {"wwiv", "   Uploaded 'GAME.ZIP' (2345 cps).", {}},
      {"wwiv", "   Tried to download 'GAME.ZIP'.", {}},
      // Not downloads of a file.
      {"wwiv", "   Downloaded message", {}},
      {"wwiv", "   Download QWK packet", {}},
      {"wwiv", "   Downloaded 12k of attached file PIC.JPG.", {}},
      {"wwiv", "   Download: File Not Found", {}},
  });
}

TEST(LogFormats, IcyboardTakesTheFifthFieldOfADownloadLine) {
  Check({
      {"icyboard", "(D),JOHN DOE,08-14-2026,21:05,GAME.ZIP,Z,2,1150", {"GAME.ZIP"}},
      {"icyboard", "(D),JOHN DOE,08-14-2026,21:05,C:\\PCB\\FILES\\GAME.ZIP,Z,0,1150\r", {"GAME.ZIP"}},
      {"icyboard", "(U),JOHN DOE,08-14-2026,21:05,GAME.ZIP,Z,0,1150", {}},
      {"icyboard", "(D),JOHN DOE,08-14-2026,21:05", {}},
      {"icyboard", "(D),JOHN DOE,08-14-2026,21:05,,Z,0,1150", {}},
  });
}

TEST(LogFormats, MaximusTakesThePathsLastPartOfADownloadLine) {
  Check({
      {"maximus", "= 23 Nov 14:20:00 MAX  DL-Z /var/max/file/games/GAME.ZIP", {"GAME.ZIP"}},
      {"maximus", "= 23 Nov 14:20:00 MAX  DL-X C:\\MAX\\FILE\\GAME.ZIP\r", {"GAME.ZIP"}},
      {"maximus", "= 23 Nov 14:20:00 MAX  UL-Z /var/max/file/up/GAME.ZIP", {}},
      {"maximus", "+ 23 Nov 14:20:00 MAX  Caller DL-Z said hello", {}},
      {"maximus", "= 23 Nov 14:20:00 MAX  DL-Z", {}},
  });
}

TEST(LogFormats, EnigmaCountsEachPathOfSentFiles) {
  Check({
      {"enigma",
       R"j({"name":"ENiGMA½ BBS","level":30,"sentFiles":["/bbs/file/a/GAME.ZIP","/bbs/file/b/DEMO.ZIP"],)j"
       R"j("msg":"User \"bob\" downloaded 2 file(s)","time":"2026-08-14T21:05:00.000Z","v":0})j",
       {"GAME.ZIP", "DEMO.ZIP"}},
      // Escapes in the paths, the key after nested values and odd spacing.
      {"enigma",
       R"j({ "x" : {"sentFiles":["no"]}, "y":[1,{"a":"]"}], "sentFiles" : [ "C:\\BBS\\A \"B\".ZIP" , )j"
       R"j("\/f\/caf\u00e9.zip", "\ud83d\ude00.zip" ] })j",
       {"A \"B\".ZIP", "caf\xc3\xa9.zip", "\xf0\x9f\x98\x80.zip"}},
      {"enigma", R"j({"sentFiles":["/a/LINE\nBREAK.ZIP"]})j", {"LINE_BREAK.ZIP"}},
      {"enigma", R"j({"sentFiles":[]})j", {}},
      {"enigma", R"j({"msg":"User bob uploaded","recvFiles":["/a/UP.ZIP"]})j", {}},
      {"enigma", R"j({"msg":"sentFiles: [\"/a/X.ZIP\"]"})j", {}},
      // Broken objects count nothing.
      {"enigma", R"j({"sentFiles":["/a/GAME.ZIP",)j", {}},
      {"enigma", R"j({"sentFiles":["/a/GAME.ZIP)j", {}},
      {"enigma", R"j({"sentFiles":["/a/GAME.ZIP", 7]})j", {}},
      {"enigma", R"j({"sentFiles":["/a/\q.ZIP"]})j", {}},
      {"enigma", "not json at all", {}},
      {"enigma", R"j({"sentFiles":["/a/GAME.ZIP"],"msg":"User)j", {}},
      {"enigma", R"j({"sentFiles":["/a/GAME.ZIP"]} trailing)j", {}},
      {"enigma", R"j({"sentFiles":["/a/GAME.ZIP"]}  )j", {"GAME.ZIP"}},
      {"enigma", "", {}},
  });
}

TEST(LogFormats, XferlogCountsCompletedOutgoingTransfers) {
  Check({
      {"xferlog", "Mon May 27 10:23:52 2024 0 8.8.8.8 60893 data/file.tar.gz b _ o r ACCOUNT1 sftp 0 * c",
       {"file.tar.gz"}},
      // ProFTPD pads the day; vsftpd's anonymous user is its password, blanks and all.
      {"xferlog", "Mon May  7 10:23:52 2024 3 host 5 /pub/MY_FILE.ZIP b _ o a guest pass word ftp 0 * c\r",
       {"MY_FILE.ZIP"}},
      {"xferlog", "Mon May 27 10:23:52 2024 0 8.8.8.8 60893 data/file.tar.gz b _ o r ACCOUNT1 sftp 0 * i", {}},
      {"xferlog", "Mon May 27 10:23:52 2024 0 8.8.8.8 60893 data/file.tar.gz b _ i r ACCOUNT1 sftp 0 * c", {}},
      {"xferlog", "Mon May 27 10:23:52 2024 0 8.8.8.8 60893 data/file.tar.gz b _ d r ACCOUNT1 sftp 0 * c", {}},
      {"xferlog", "Mon May 27 10:23:52 2024 0 8.8.8.8 60893 data/file.tar.gz b _ o r", {}},
  });
}

TEST(LogFormats, VsftpdCountsItsOwnLogsCompletedDownloads) {
  Check({
      {"vsftpd",
       R"j(Sat Jan  2 10:00:00 2027 [pid 1234] [ftp] OK DOWNLOAD: Client "127.0.0.1", "/pub/GAME.ZIP", )j"
       R"j(1234 bytes, 56.78Kbyte/sec)j",
       {"GAME.ZIP"}},
      // Through syslog; a path that holds what the line's end holds.
      {"vsftpd",
       R"j(Jan  2 10:00:00 host vsftpd[1234]: [bob] OK DOWNLOAD: Client "::1", "/pub/A", 9 bytes", 1 bytes, )j"
       R"j(1.00Kbyte/sec)j" "\r",
       {"A\", 9 bytes"}},
      {"vsftpd",
       R"j(Sat Jan  2 10:00:00 2027 [pid 1234] [ftp] FAIL DOWNLOAD: Client "127.0.0.1", "/pub/GAME.ZIP", )j"
       R"j(0 bytes, 0.00Kbyte/sec)j",
       {}},
      {"vsftpd",
       R"j(Sat Jan  2 10:00:00 2027 [pid 1234] [ftp] OK UPLOAD: Client "127.0.0.1", "/pub/UP.ZIP", 5 bytes, )j"
       R"j(1.00Kbyte/sec)j",
       {}},
      {"vsftpd", R"j(Sat Jan  2 10:00:00 2027 [pid 1234] [ftp] OK LOGIN: Client "127.0.0.1", anon password "x")j", {}},
      {"vsftpd", R"j(Sat Jan  2 10:00:00 2027 [pid 1234] [ftp] OK DOWNLOAD: Client "127.0.0.1", "/pub/GAME.ZIP)j", {}},
  });
}

TEST(LogFormats, ClfCountsWholeGetsByTheUrlsLastPart) {
  Check({
      {"clf", R"j(127.0.0.1 - frank [10/Oct/2000:13:55:36 -0700] "GET /files/GAME.ZIP HTTP/1.0" 200 2326)j",
       {"GAME.ZIP"}},
      {"clf",
       R"j(1.2.3.4 - - [10/Oct/2000:13:55:36 -0700] "GET /files/My%20Game.zip?mirror=2#x HTTP/1.1" 200 9 )j"
       R"j("http://ref/" "Agent \"x\" 1.0")j",
       {"My Game.zip"}},
      {"clf", R"j(h - - [t] "GET http://bbs.example/f/A%2FB.ZIP HTTP/1.1" 200 1)j", {"B.ZIP"}},
      {"clf", R"j(h - - [t] "GET /f/\xc3\xa9t\xc3\xa9.zip HTTP/1.1" 200 1)j", {"\xc3\xa9t\xc3\xa9.zip"}},
      {"clf", R"j(h - - [t] "GET /f/A\"B.ZIP HTTP/1.1" 200 1)j", {"A\"B.ZIP"}},
      {"clf", R"j(h - - [t] "GET /f/%41%zz%4 HTTP/1.1" 200 1)j", {"A%zz%4"}},
      {"clf", R"j(h - - [t] "GET /f/GAME.ZIP HTTP/1.1" 206 1000)j", {}},
      {"clf", R"j(h - - [t] "GET /f/GAME.ZIP HTTP/1.1" 404 10)j", {}},
      {"clf", R"j(h - - [t] "GET /f/GAME.ZIP HTTP/1.1" 304 -)j", {}},
      {"clf", R"j(h - - [t] "HEAD /f/GAME.ZIP HTTP/1.1" 200 0)j", {}},
      {"clf", R"j(h - - [t] "POST /f/GAME.ZIP HTTP/1.1" 200 0)j", {}},
      {"clf", R"j(h - - [t] "GET /files/ HTTP/1.1" 200 10)j", {}},
      {"clf", R"j(h - - [t] "GET /f/GAME.ZIP HTTP/1.1)j", {}},
  });
}

TEST(LogFormats, TemplateMatchesTheWholeLineWithTheShortestName) {
  Check({
      {"template:*D- downloaded {name} (*", "D- downloaded GAME.ZIP (123 bytes) from A (b)", {"GAME.ZIP"}},
      {"template:*D- downloaded {name} (*", "  D- downloaded GAME.ZIP (1 bytes)\r", {"GAME.ZIP"}},
      {"template:*D- downloaded {name} (*", "D! downloaded GAME.ZIP (1 bytes)", {}},
      {"template:*D- downloaded {name} (*", "D- downloaded  (1 bytes)", {}},
      {"template:*sent {name}", "12:00 sent /x/y/GAME.ZIP", {"GAME.ZIP"}},
      {"template:*sent {name}", "12:00 sent ", {}},
      {"template:{name} ok", "GAME.ZIP ok", {"GAME.ZIP"}},
      {"template:{name} ok", "GAME.ZIP ok!", {}},
      {"template:{name} ok", "GAME.ZIP okok ok", {"GAME.ZIP okok"}},
      {"TEMPLATE:get {name}*done", "get A.ZIP done", {"A"}},
      {"template:* {name} done", "x a b done", {"a b"}},
  });
}

TEST(LogFormats, FormatWordsAndTemplatesAreCheckedWhenRead) {
  LogFormat format;
  string why;
  EXPECT_TRUE(ParseLogFormat("SyncHRONet", &format, &why));
  EXPECT_EQ(format.Kind, LogFormatKind::kSynchronet);
  EXPECT_TRUE(ParseLogFormat("CLF", &format, &why));
  EXPECT_EQ(format.Kind, LogFormatKind::kClf);
  EXPECT_TRUE(ParseLogFormat("Synchronet-FTP", &format, &why));
  EXPECT_EQ(format.Kind, LogFormatKind::kSynchronetFtp);
  EXPECT_TRUE(ParseLogFormat("vsftpd", &format, &why));
  EXPECT_EQ(format.Kind, LogFormatKind::kVsftpd);
  EXPECT_FALSE(ParseLogFormat("apache", &format, &why));
  EXPECT_EQ(why, "Unknown download log format apache");
  EXPECT_FALSE(ParseLogFormat("template:* sent *", &format, &why));
  EXPECT_EQ(why, "A log template needs one {name}");
  EXPECT_FALSE(ParseLogFormat("template:{name} {name}", &format, &why));
}

TEST(LogFormats, NamesAreCutTo255BytesAndKeepNoControlByte) {
  Check({
      {"icyboard", "(D),U,D,T,\t" + string(300, 'A') + ",Z,0,1", {string(255, 'A')}},
      {"icyboard", "(D),U,D,T,A\x1A" "B\x7F.ZIP,Z,0,1", {"A_B_.ZIP"}},
      {"icyboard", "(D),U,D,T,  /dir/  ,Z,0,1", {}},
  });
}

// A UTF-8 byte-order mark before a name is an artefact of the writer, not
// part of the name: the data file drops a leading one when it is read back,
// so a name that kept it would have its count moved to another name.
TEST(LogFormats, ALeadingByteOrderMarkIsNoPartOfAName) {
  const string bom = "\xEF\xBB\xBF";
  Check({
      {"clf", R"j(h - - [t] "GET /f/%EF%BB%BFGAME.ZIP HTTP/1.1" 200 1)j", {"GAME.ZIP"}},
      {"clf", R"j(h - - [t] "GET /f/%ef%bb%bf%EF%BB%BFGAME.ZIP HTTP/1.1" 200 1)j", {"GAME.ZIP"}},
      {"synchronet", "D- downloaded " + bom + "GAME.ZIP (12 bytes) from Main", {"GAME.ZIP"}},
      {"xferlog", "Mon May 27 10:23:52 2024 0 h 5 /pub/" + bom + "GAME.ZIP b _ o r bob ftp 0 * c", {"GAME.ZIP"}},
      {"enigma", R"j({"sentFiles":["/a/\ufeffGAME.ZIP"]})j", {"GAME.ZIP"}},
      {"template:* SENT {name} OK", "21:05 SENT " + bom + "GAME.ZIP OK", {"GAME.ZIP"}},
      // A mark alone is no name; one inside a name is the name's own.
      {"clf", R"j(h - - [t] "GET /f/%EF%BB%BF HTTP/1.1" 200 1)j", {}},
      {"synchronet", "D- downloaded A" + bom + "B.ZIP (12 bytes) from Main", {"A" + bom + "B.ZIP"}},
  });
}

// A web server's line says the bytes it sent ("-": none), which tell a
// download cut off from a whole one; no other format says them.
TEST(LogFormats, TheBytesAClfLineSent) {
  struct Case {
    const char* Format;
    const char* Line;
    std::int64_t Sent;
  };
  for (const Case& c : {Case{"clf", R"(h - - [t] "GET /f/A.ZIP HTTP/1.1" 200 2326 "-" "curl")", 2326},
                        Case{"clf", R"(h - - [t] "GET /f/A.ZIP HTTP/1.1" 200 -)", 0},
                        Case{"clf", R"(h - - [t] "GET /f/A.ZIP HTTP/1.1" 200 12x)", -1},
                        Case{"clf", R"(h - - [t] "GET /f/A.ZIP HTTP/1.1" 200)", -1},
                        Case{"clf", R"(h - - [t] "GET /f/A.ZIP HTTP/1.1" 200 99999999999999999999)", -1},
                        Case{"vsftpd", R"(Sat Jan  2 10:00:00 2027 [pid 1] [ftp] OK DOWNLOAD: Client "1", "/A.ZIP", 1234 bytes, 5Kbyte/sec)", -1}}) {
    SCOPED_TRACE(c.Line);
    LogFormat format;
    string why;
    ASSERT_TRUE(ParseLogFormat(c.Format, &format, &why));
    string scratch;
    std::vector<std::string_view> names;
    std::int64_t sent = 0;
    FindDownloads(format, c.Line, &scratch, &names, &sent);
    ASSERT_EQ(names, std::vector<std::string_view>{"A.ZIP"});
    EXPECT_EQ(sent, c.Sent);
  }
}

}  // namespace
}  // namespace qdx
