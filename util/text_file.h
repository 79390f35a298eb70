// Line-by-line text files over the platform's byte files. Reading: a UTF-8
// byte-order mark at the start of the file is skipped (editors on Windows
// put one there); a line ends at CR LF, a lone CR or a lone LF; the reader's
// line limit (255 characters unless opened with another) counts and the
// rest of the line is skipped; 0x1A or the physical end ends the file,
// unless the reader is told that 0x1A ends a line (EndMarkEndsLine).
// A file that a writer may still be appending to (Growing) gives no line
// that the physical end cuts: the reader stops before it, and once resumed
// reads it again from its start, whole when its end has come.
// Writing: every line ends with CR LF. Every read, write and close returns
// the platform's Status, naming the file; the caller judges the failure.
#ifndef QDXTOP_UTIL_TEXT_FILE_H_
#define QDXTOP_UTIL_TEXT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "util/text.h"

namespace qdx {

struct TextReader {
  FileHandle File;
  std::unique_ptr<char[]> Buffer;
  std::size_t Size = 0;
  std::size_t Pos = 0;
  std::size_t Len = 0;
  std::size_t LineLimit = kShortTextMax;
  bool Started = false;
  bool AtEnd = false;
  // The data file and QDX.STA: 0x1A ends the line it follows, like a lone
  // LF, and one at the start of a line is skipped, so that an editor's end
  // mark neither hides the lines a counter appends after it nor makes an
  // empty line.
  bool EndMarkEndsLine = false;
  // QDX.STA and its claim while a run counts them: a counter may be between
  // the two writes of a line (its name, then its end). A last line without
  // its end, or ending in a CR whose LF may still come, is left unread: the
  // reader stops at its start. Only a file that can no longer grow (a dead
  // run's claim) takes such a line as a line.
  bool Growing = false;
  std::uint64_t Offset = 0;    // of Buffer[0] in the file
  std::uint64_t Consumed = 0;  // where the file's own position stands: read again up to here by offset
  bool ByOffset = false;       // every read by offset (a reader started inside the file)
};

// Opens name for reading through a buffer of buffer_size bytes, keeping up to
// line_limit characters of each line; an empty name is the standard input.
Status OpenTextReader(const std::string& name, std::size_t buffer_size, TextReader* reader,
                      std::size_t line_limit = kShortTextMax);
// The same through OpenReadFollowing, for a file that the user named to be
// read wherever it leads (the control file).
Status OpenTextReaderFollowing(const std::string& name, std::size_t buffer_size, TextReader* reader,
                               std::size_t line_limit = kShortTextMax);
// Reads the next line into *line; *got is false at the end of the file.
Status ReadLine(TextReader* reader, ShortText* line, bool* got);
// ReadLine for files of millions of lines: *line shows the line where it
// lies in the reader's buffer when it lies there whole, and otherwise in
// *scratch. It holds until the next call on the reader.
Status ReadLineView(TextReader* reader, ShortText* scratch, std::string_view* line, bool* got);
// The lines, up to max of them, that ReadLineView would show next in place
// in the buffer, without reading the file; 0 when the next one is not
// whole in the buffer (ReadLineView reads it). They hold until the next
// call on the reader.
std::size_t ReadBufferedLines(TextReader* reader, std::string_view* lines, std::size_t max);
// ReadBufferedLines in runs that can be read side by side. CutBufferedLines
// cuts about `bytes` of the bytes it would look at (all when fewer are
// buffered) into `runs` runs, cuts[r] to cuts[r + 1], each ending right
// after an LF, where a line surely starts, or at the buffer's end (0: none
// to look at; ReadLineView reads on). FindBufferedLines gives a run's
// lines, up to max, as ReadBufferedLines would give them there, and *next,
// where the run's next line starts; true when it read the run to its end.
// The lines of the runs in turn, up to and with the first run not read to
// its end, are the lines ReadBufferedLines would give next (it may give
// more in one call); SkipBufferedLines then moves the reader to that run's
// *next, where ReadBufferedLines would leave it.
std::size_t CutBufferedLines(const TextReader& reader, std::size_t runs, std::size_t bytes, std::size_t* cuts);
bool FindBufferedLines(const TextReader& reader, std::size_t from, std::size_t to, std::string_view* lines,
                       std::size_t max, std::size_t* count, std::size_t* next);
void SkipBufferedLines(TextReader* reader, std::size_t next);
Status CloseTextReader(TextReader* reader);
// Lets a reader that met the physical end read on into bytes appended since
// (a growing reader from the start of the line it left unread); one that
// met 0x1A stays at its end.
void ResumeTextReader(TextReader* reader);
// Makes a reader that has read nothing yet start at byte `offset`, where a
// line starts (no byte-order mark is looked for there).
void StartTextReaderAt(TextReader* reader, std::uint64_t offset);
// Where the next line starts in the file: for a growing reader at its end,
// the start of the line it left unread (or the end of the file).
std::uint64_t TextReaderPosition(const TextReader& reader);

struct TextWriter {
  FileHandle File;
  std::size_t Capacity = 0;
  std::string Buffer;
};

// Starts writing an open file through a buffer of capacity bytes.
void StartTextWriter(const FileHandle& file, std::size_t capacity, TextWriter* writer);
// Writes the bytes and CR LF; the buffer goes to the file whenever it is full.
// An interruption keeps in the buffer whatever is not written yet, the whole
// line included, for a later flush; any other failure drops the buffer.
Status WriteLine(TextWriter* writer, std::string_view line);
// Writes bytes formatted elsewhere (a data file's lines in blocks of its
// own) to the file at once, after what the buffer holds, without a copy;
// an interruption keeps the rest in the buffer, as WriteLine's does.
Status WriteBlock(TextWriter* writer, std::string_view bytes);
Status FlushTextWriter(TextWriter* writer);
// Flushes and closes; the file is closed even when the flush fails.
Status CloseTextWriter(TextWriter* writer);

}  // namespace qdx

#endif  // QDXTOP_UTIL_TEXT_FILE_H_
