// The activity log: the one channel through which a run reports what it
// does. Every message is echoed to the console and, filtered by its level
// character, written stamped to the log file. Module state: LogState.
// A log file that cannot be opened leaves the log on the console; one that
// was opened and then cannot be written is fatal, as any other write.
#ifndef QDXTOP_LOG_LOG_H_
#define QDXTOP_LOG_LOG_H_

#include <cstddef>
#include <cstdint>

#include "platform/status.h"
#include "util/text.h"

namespace qdx {

// A routine message belongs to an ordinary night even when it begins with
// "!" (a night without downloads): a console that shows only what asks for
// the sysop leaves it out. The log file treats both kinds alike.
enum class MessageKind { kNormal, kRoutine };

// The setters only store their value.
void LogSetLevel(std::int16_t level);
void LogSetEcho(bool on);
// Which messages the echo shows (nullptr, as at the start: all of them),
// decided by a message's first character and its kind alone; the log file
// gets every message as the level lets it through all the same.
void LogSetEchoFilter(bool (*shown)(std::string_view message, MessageKind kind));
void LogSetFile(const ShortText& name);
// Keeps the first 4 characters, upper-cased and padded to 4 with blanks.
void LogSetTag(const ShortText& tag);
void LogSetProgram(const ShortText& name);
void LogSetVersion(const ShortText& text);

// Opens (or creates) the named log file, cutting an end-of-file mark among
// its last 128 bytes, then sends an empty message and the Begin line. A log
// file that can be neither opened nor created leaves the log on the console;
// when a link, FIFO, device or directory stands under its name (never
// followed nor opened), or a log file that is there cannot be opened to
// append (never emptied), the line after Begin says so.
[[nodiscard]] Status LogOpen();
// Shows the message on the console and writes it, stamped, to the log file
// when its level passes the filter. A message is cut to 82 characters, but
// one that begins with "!" goes whole: it names the file the sysop must
// look at.
[[nodiscard]] Status LogMessage(std::string_view message, MessageKind kind = MessageKind::kNormal);
// Whether a message that begins with `first` reaches the console or the log
// file: one per line of a large file need not be put together when neither
// takes it.
bool LogTakes(char first, MessageKind kind = MessageKind::kNormal);
// Messages that all begin with `first` and are of one kind, back to back in
// `text`, message i being text[bounds[i], bounds[i + 1]) (one per line of a
// large file): each is given as LogMessage gives it, in turn, but whether
// the console and the log file take them is asked once, and each goes
// straight into the console's and the log file's buffers. The first failure
// ends the run of them; the messages after it are neither shown nor written.
[[nodiscard]] Status LogMessages(std::string_view text, const std::uint32_t* bounds, std::size_t count, char first,
                                 MessageKind kind = MessageKind::kNormal);
// Sends the End line with the run's duration and closes the log file.
[[nodiscard]] Status LogClose();
// Ends the log after a fatal error or an interruption: writes out what the
// buffer holds and, when a report is given and the log file is not what
// failed, appends it as a stamped line that the console does not show (cut
// as a message is).
void LogAbort(const ShortText& report);

// Position of c in the level string "!+*-#:       %" (first occurrence,
// from 1), 0 when it does not occur.
int LevelPosition(char c);
// Back to the state of program start (for runs in the same process).
void LogReset();

}  // namespace qdx

#endif  // QDXTOP_LOG_LOG_H_
