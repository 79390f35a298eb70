// The download logs of today's boards and file servers, in the layouts
// each has written over its versions, one line at a time: which of a
// log's lines record a completed download, and of which file. Pure text work, no file is touched. A line that is not a completed
// download (a failed or partial one, an upload, anything else, a line this
// format cannot read) yields no name; nothing here fails.
#ifndef QDXTOP_STATS_LOGS_FORMATS_H_
#define QDXTOP_STATS_LOGS_FORMATS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qdx {

enum class LogFormatKind {
  kSynchronet,
  kSynchronetFtp,
  kMystic,
  kWwiv,
  kIcyboard,
  kMaximus,
  kEnigma,
  kXferlog,
  kVsftpd,
  kClf,
  kTemplate,
};

// A template: literal text, `*` for any text and one `{name}` for the
// file's name, matched against the whole line. Kept split at its wildcards.
struct LogTemplate {
  std::vector<std::string> Literals;  // the text around the wildcards, one more than Wildcards
  std::vector<bool> IsName;           // per wildcard: `{name}` (true) or `*`
};

struct LogFormat {
  LogFormatKind Kind = LogFormatKind::kSynchronet;
  LogTemplate Template;  // kTemplate only
};

// Reads a format word: one of the format names (any case) or
// "template:" and a template. false, with *why set to the reason for the
// sysop, when it is neither or the template has not exactly one `{name}`.
bool ParseLogFormat(std::string_view word, LogFormat* format, std::string* why);

// The downloads that one line records (the line without its line end; a
// CR before it is ignored), in order, each the file's name without its
// directories, without blanks around it, control bytes as `_`, at most
// 255 bytes. *names is replaced; its views point into the line or into
// *scratch, and hold until the next call with the same scratch. *sent,
// when given, gets the bytes the line says were sent (a web server's, of
// its one name), or -1 where it does not say.
void FindDownloads(const LogFormat& format, std::string_view line, std::string* scratch,
                   std::vector<std::string_view>* names, std::int64_t* sent = nullptr);

// Bytes that every line this format reads a download from holds, so that
// a line without them may be passed over unread: most lines of a log are
// no download. Empty when the format has no such bytes. The view holds as
// long as the format.
std::string_view DownloadKey(const LogFormat& format);

// Bytes that end (before a CR) only lines this format reads no download
// from, so that a line ending in them may be passed over unread: a log
// whose key every other line holds too is mostly such lines. Empty when the
// format has none. The view holds as long as the format.
std::string_view NoDownloadEnding(const LogFormat& format);

}  // namespace qdx

#endif  // QDXTOP_STATS_LOGS_FORMATS_H_
