#include "stats/merge.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include "log/log.h"
#include "platform/directory.h"
#include "platform/parallel.h"
#include "stats/list/parts.h"
#include "stats/messages.h"
#include "util/text_file.h"

namespace qdx {

const char kUpdateFile[] = "QDX.STA";

namespace {
// Data and update files of a large board run to tens of megabytes; each
// buffer refill is a system call.
constexpr std::size_t kBufferSize = 65536;
// Lines are looked up this many at a time: each lookup waits on memory, and
// the list overlaps the waits of one batch.
constexpr std::size_t kBatch = 64;

// The file is counted a chunk of lines at a time, three chunks at once:
// on a board of at least kPartsFrom files (stats/list/parts.h), while one
// chunk's lines are counted into the list by a helper thread, which then
// puts their messages together for as long as this thread is busy, this
// thread shows the messages of the chunk before it (putting together the
// ones the helper left) and reads the chunk after it; on a smaller board
// this thread does the three in turn. Every file operation and every
// message shown or logged stays on this thread, in the order of the lines,
// as if each line were counted in turn.
constexpr std::size_t kChunkLines = 8192;
constexpr std::size_t kChunkText = std::size_t{256} << 10;

enum class Counted : std::uint8_t { kUpdated, kAdded, kSkipped };

constexpr std::string_view kUpdating = ": Updating ", kTo = " to ", kAdding = ": Adding ";
// The longest message of a name that counting updated or added, and the
// most it holds beside the name.
constexpr std::size_t kMessageRoom = kUpdating.size() + kShortTextMax + kTo.size() + 11;
constexpr std::size_t kMessageOver = kMessageRoom - kShortTextMax;

// A chunk's lines are copied out of the reader's buffer a run of lines at
// a time, their ends and blanks included, up to kChunkText bytes of such
// runs; the lines copied one at a time take the rest of the room.
constexpr std::size_t kChunkRoom = 2 * kChunkText;

struct Chunk {
  char Text[kChunkRoom];  // the lines, in order
  std::size_t Used;  // the lines' own characters: a chunk holds up to kChunkText
  std::size_t Stored;  // of Text
  std::uint32_t Begin[kChunkLines];  // line i is Text[Begin[i], End[i])
  std::uint32_t End[kChunkLines];
  std::size_t Lines;
  // What counting did: the first Done lines were counted, each as What
  // says, Count being its entry's count after it. Fewer than Lines when
  // there was no memory for the index.
  Counted What[kChunkLines];
  std::int32_t Count[kChunkLines];
  std::size_t Done;
  bool NoMemory;
  bool Skipped;  // a new name found no memory
  std::size_t FirstHeld;  // the first line whose count stayed at the top; Lines when none
  // The messages of the lines counted, put together when the log takes
  // them (Say), the first SaidLines lines' so far: message i is
  // SaidText[SaidAt[i], SaidAt[i + 1]); SaidBeforeHeld of them come before
  // the held count's line.
  bool Say;
  std::size_t SaidLines, SaidCount, SaidBeforeHeld;
  std::uint32_t SaidAt[kChunkLines + 1];
  char SaidText[kChunkText + kChunkLines * kMessageOver];
};

// The names counted are resolved against these files; nullptr: as they come.
const BoardFiles* board_ = nullptr;
std::string resolving_;

std::string_view Resolved(std::string_view name) {
  return board_ == nullptr ? name : ResolveName(*board_, name, &resolving_);
}

std::string_view LineOf(const Chunk& chunk, std::size_t i) {
  return std::string_view(chunk.Text + chunk.Begin[i], chunk.End[i] - chunk.Begin[i]);
}

// Puts the line at Text[at, at + size) in the chunk.
inline void AddLine(Chunk* chunk, std::size_t at, std::size_t size) {
  chunk->Begin[chunk->Lines] = static_cast<std::uint32_t>(at);
  chunk->End[chunk->Lines++] = static_cast<std::uint32_t>(at + size);
  chunk->Used += size;
}

// Blanks around a name are no part of it, and a line of none is no
// download. A line whose name may be resolved to another is copied alone
// after the chunk's stored text.
void StoreLine(Chunk* chunk, std::string_view line) {
  line = TrimBlanks(line);
  if (line.empty()) return;
  line = Resolved(line);
  std::memcpy(chunk->Text + chunk->Stored, line.data(), line.size());
  AddLine(chunk, chunk->Stored, line.size());
  chunk->Stored += line.size();
}

// Reads lines into the chunk until it is full: kChunkLines of them, or
// until one more of the longest might not fit kChunkText. *ended: the file
// ended or a read failed (its Status comes back); the lines before it are
// in the chunk.
Status ReadChunk(TextReader* reader, ShortText* scratch, Chunk* chunk, bool* ended) {
  chunk->Lines = 0;
  chunk->Used = 0;
  chunk->Stored = 0;
  std::size_t runs = 0;  // the bytes copied a run at a time
  std::string_view lines[kBatch];
  while (chunk->Lines < kChunkLines && chunk->Used + kShortTextMax <= kChunkText) {
    // The lines that lie whole in the reader's buffer, as many as surely
    // go into the chunk by the test above, taken together; the bytes from
    // the first to the last of them copied at once where the room holds
    // them.
    std::size_t most = std::min({kBatch, kChunkLines - chunk->Lines, (kChunkText - chunk->Used) / kShortTextMax});
    std::size_t got = ReadBufferedLines(reader, lines, most);
    if (got > 0) {
      const char* first = lines[0].data();
      std::size_t span = static_cast<std::size_t>(lines[got - 1].data() + lines[got - 1].size() - first);
      if (board_ != nullptr || span > kChunkText - runs) {
        for (std::size_t i = 0; i < got; ++i) StoreLine(chunk, lines[i]);
        continue;
      }
      std::memcpy(chunk->Text + chunk->Stored, first, span);
      for (std::size_t i = 0; i < got; ++i) {
        std::string_view name = TrimBlanks(lines[i]);
        if (!name.empty()) AddLine(chunk, chunk->Stored + static_cast<std::size_t>(name.data() - first), name.size());
      }
      chunk->Stored += span;
      runs += span;
      continue;
    }
    // One the buffer does not hold whole (or the file's start or end).
    std::string_view line;
    bool have = false;
    Status status = ReadLineView(reader, scratch, &line, &have);
    if (!status.ok() || !have) {
      *ended = true;
      return status;
    }
    StoreLine(chunk, line);
  }
  return Status();
}

// Counts one download of `name`, whose entry is `entry` (nullptr: none yet):
// an existing name's count goes up by one, held at the top rather than
// wrapped to the most negative count, which would rank the file last and be
// saved so (*held); a new name gets an entry of its own (kSkipped: no memory
// for it). false: no memory for the list's index.
bool CountName(DownloadList* list, DownloadEntry* entry, std::string_view name, Counted* what, std::int32_t* count,
               bool* held) {
  *held = false;
  if (entry != nullptr) {
    *held = entry->Count == kCountTop;
    if (!*held) ++entry->Count;
    *what = Counted::kUpdated;
    *count = entry->Count;
    return true;
  }
  *count = 1;
  if ((entry = NewEntry(name, 1)) == nullptr) {
    *what = Counted::kSkipped;
    return true;
  }
  *what = Counted::kAdded;
  return AddNew(list, entry);
}

// Counts the chunk's lines into the list, showing nothing.
void CountChunk(DownloadList* list, Chunk* chunk) {
  std::string_view names[kBatch];
  DownloadEntry* found[kBatch];
  chunk->Done = 0;
  chunk->NoMemory = false;
  chunk->Skipped = false;
  chunk->FirstHeld = chunk->Lines;
  for (std::size_t at = 0; at < chunk->Lines; at += kBatch) {
    std::size_t count = std::min(kBatch, chunk->Lines - at);
    for (std::size_t i = 0; i < count; ++i) names[i] = LineOf(*chunk, at + i);
    if (!FindNames(list, names, count, found)) {
      chunk->NoMemory = true;
      return;
    }
    for (std::size_t i = 0; i < count; ++i) {
      std::size_t line = at + i;
      // A line ahead of this one in its batch may have added the name.
      DownloadEntry* entry = found[i] != nullptr ? found[i] : FindName(list, names[i]);
      bool held = false;
      if (!CountName(list, entry, names[i], &chunk->What[line], &chunk->Count[line], &held)) {
        chunk->NoMemory = true;
        return;
      }
      if (held && chunk->FirstHeld == chunk->Lines) chunk->FirstHeld = line;
      if (chunk->What[line] == Counted::kSkipped) chunk->Skipped = true;
      ++chunk->Done;
    }
  }
}

bool held_reported_ = false;


// Puts together at `out` the message of one name that counting updated or
// added (at most kMessageRoom characters); returns its end.
char* PutMessage(char* out, std::string_view name, Counted what, std::int32_t count) {
  std::string_view head = what == Counted::kUpdated ? kUpdating : kAdding;
  name = name.substr(0, kShortTextMax);
  char* end = std::copy(head.begin(), head.end(), out);
  end = std::copy(name.begin(), name.end(), end);
  if (what == Counted::kUpdated) {
    end = std::copy(kTo.begin(), kTo.end(), end);
    end = std::to_chars(end, out + kMessageRoom, count).ptr;
  }
  return end;
}

// The message of one name that counting updated or added, put together on
// the stack.
Status ShowOne(std::string_view name, Counted what, std::int32_t count) {
  if (!LogTakes(':')) return Status();
  char message[kMessageRoom];
  char* end = PutMessage(message, name, what, count);
  return LogMessage(std::string_view(message, static_cast<std::size_t>(end - message)));
}

// Puts together the messages of the lines that counting did, from the
// first not yet said up to line `upto`.
void SayCounted(Chunk* chunk, std::size_t upto) {
  std::size_t said = chunk->SaidCount;
  char* end = chunk->SaidText + chunk->SaidAt[said];
  for (std::size_t i = chunk->SaidLines; i < upto; ++i) {
    if (chunk->What[i] == Counted::kSkipped) continue;
    end = PutMessage(end, LineOf(*chunk, i), chunk->What[i], chunk->Count[i]);
    chunk->SaidAt[++said] = static_cast<std::uint32_t>(end - chunk->SaidText);
    if (i == chunk->FirstHeld) chunk->SaidBeforeHeld = said;
  }
  chunk->SaidCount = said;
  chunk->SaidLines = upto;
}

// The messages of the lines that counting did, the held count's line right
// after its own.
Status ShowCounted(Chunk* counted) {
  const Chunk& chunk = *counted;
  bool held = chunk.FirstHeld < chunk.Done;
  if (!chunk.Say) return held ? ReportHeldCount(LineOf(chunk, chunk.FirstHeld)) : Status();
  SayCounted(counted, chunk.Done);
  std::string_view text(chunk.SaidText, chunk.SaidAt[chunk.SaidCount]);
  std::size_t before = held ? chunk.SaidBeforeHeld : chunk.SaidCount;
  Status status = LogMessages(text, chunk.SaidAt, before, ':');
  if (!held || !status.ok()) return status;
  status = ReportHeldCount(LineOf(chunk, chunk.FirstHeld));
  if (!status.ok()) return status;
  return LogMessages(text, chunk.SaidAt + before, chunk.SaidCount - before, ':');
}

// One step: the helper counts a chunk while this thread shows the one
// before it and reads the one after it.
struct CountingStep {
  DownloadList* List;
  TextReader* Reader;
  ShortText* Scratch;
  Chunk* Counting;
  Chunk* Shown;  // nullptr on the first step
  Chunk* Next;
  bool* Ended;
  bool Say;  // the log takes the messages of the lines counted
  // This thread is done with its part and waits for the helper, which
  // then leaves the messages it has not put together yet to this thread.
  std::atomic<bool> Waiting;
  Status Showing;
  Status Reading;
  std::exception_ptr Failure;  // of ShowAndRead, thrown again once the helper is done
};

void CountStep(void* context) {
  auto* step = static_cast<CountingStep*>(context);
  Chunk* chunk = step->Counting;
  CountChunk(step->List, chunk);
  chunk->Say = step->Say;
  chunk->SaidLines = chunk->SaidCount = chunk->SaidBeforeHeld = 0;
  chunk->SaidAt[0] = 0;
  // The messages are put together here while the program's own thread
  // still shows and reads, and by that thread once it waits: whichever of
  // the two is short of work takes them.
  constexpr std::size_t kSayLines = 512;
  while (chunk->Say && chunk->SaidLines < chunk->Done && !step->Waiting.load(std::memory_order_relaxed))
    SayCounted(chunk, std::min(chunk->SaidLines + kSayLines, chunk->Done));
}

void ShowAndRead(CountingStep* step) {
  try {
    if (step->Shown != nullptr) step->Showing = ShowCounted(step->Shown);
    step->Next->Lines = 0;
    if (step->Showing.ok() && !*step->Ended) step->Reading = ReadChunk(step->Reader, step->Scratch, step->Next, step->Ended);
  } catch (...) {
    step->Failure = std::current_exception();
  }
}

Status NoMemoryForCounting() { return OutOfMemoryStatus(std::string("counting ") + kUpdateFile); }

struct FreeChunks {
  void operator()(Chunk* chunks) const { std::free(chunks); }
};
struct StopsHelper {
  void operator()(Helper* helper) const { StopHelper(helper); }
};
}  // namespace

Status ReportHeldCount(std::string_view name) {
  if (held_reported_) return Status();
  held_reported_ = true;
  return LogMessage(std::string("! Count of ").append(name).append(" held at 2147483647"));
}

void ResetHeldCounts() { held_reported_ = false; }

Status CountUpdateLines(TextReader* reader, DownloadList* list, bool* skipped, std::uint64_t* lines) {
  *lines = 0;
  // Raw memory: a chunk's pages are touched only as far as its lines reach.
  std::unique_ptr<Chunk, FreeChunks> chunks(static_cast<Chunk*>(std::malloc(3 * sizeof(Chunk))));
  if (chunks == nullptr) return NoMemoryForCounting();
  std::unique_ptr<Helper, StopsHelper> helper;
  bool asked = false;
  ShortText scratch;
  bool ended = false;
  Status read = ReadChunk(reader, &scratch, &chunks.get()[0], &ended);
  for (std::size_t at = 0;; ++at) {
    CountingStep step{list, reader, &scratch, &chunks.get()[at % 3], at > 0 ? &chunks.get()[(at + 2) % 3] : nullptr,
                      &chunks.get()[(at + 1) % 3], &ended, LogTakes(':'), false, Status(), Status(), nullptr};
    if (!asked && StepParts(list->Size) > 1) {
      asked = true;
      helper.reset(StartHelper());
    }
    if (helper != nullptr) {
      HelperRun(helper.get(), CountStep, &step);
      ShowAndRead(&step);
      step.Waiting.store(true, std::memory_order_relaxed);
      HelperWait(helper.get());
    } else {
      CountStep(&step);
      ShowAndRead(&step);
    }
    if (step.Failure) std::rethrow_exception(step.Failure);
    // A message that failed ends the run, and nothing counted since is
    // saved.
    if (!step.Showing.ok()) return step.Showing;
    const Chunk& counted = *step.Counting;
    *lines += counted.Done;
    *skipped |= counted.Skipped;
    if (counted.NoMemory) {
      Status status = ShowCounted(step.Counting);
      return status.ok() ? NoMemoryForCounting() : status;
    }
    // The lines read before a failing read are counted and shown first.
    if (read.ok()) read = step.Reading;
    if (counted.Lines == 0) return read;
  }
}

void ResolveNamesWith(const BoardFiles* board) {
  board_ = board != nullptr && !board->Exact.empty() ? board : nullptr;
}

Status CountDownload(DownloadList* list, std::string_view name, bool* skipped) {
  name = Resolved(name);
  DownloadEntry* entry = nullptr;
  Counted what = Counted::kSkipped;
  std::int32_t count = 0;
  bool held = false;
  if (!FindNames(list, &name, 1, &entry) || !CountName(list, entry, name, &what, &count, &held))
    return OutOfMemoryStatus("counting download logs");
  if (what == Counted::kSkipped) {
    *skipped = true;
    return Status();
  }
  Status status = ShowOne(name, what, count);
  if (status.ok() && held) status = ReportHeldCount(name);
  return status;
}

Status MergeUpdateFile(const std::string& name, const std::string& shown, std::uint64_t start, Growth growth,
                       DownloadList* list, TextReader* reader, bool* opened, bool* skipped) {
  *opened = false;
  Status opening = OpenTextReader(name, kBufferSize, reader);
  reader->EndMarkEndsLine = true;
  reader->Growing = growth == Growth::kGrowing ||
                    (growth == Growth::kWhileHeld && opening.ok() && OtherWriters(reader->File, name) != Writers::kNone);
  if (start > 0) StartTextReaderAt(reader, start);
  if (IsOutOfMemory(opening)) return opening;
  // QDX.STA read where it stands (/ND) that is there but cannot be read
  // (no permission, not a regular file) says why; the claim, just renamed,
  // keeps the line of a missing one.
  if (!opening.ok() && !opening.IsNotFound() && name == kUpdateFile)
    return LogMessage("! Unable to read " + name + ": " + FailureReason(opening));
  // A missing one is a night without downloads.
  if (!opening.ok())
    return LogMessage(kNoUpdateFileMessage, opening.IsNotFound() ? MessageKind::kRoutine : MessageKind::kNormal);
  Status status = LogMessage("# Reading update file " + shown);
  std::uint64_t lines = 0;
  if (status.ok()) status = CountUpdateLines(reader, list, skipped, &lines);
  if (!status.ok()) {
    IgnoreStatus(CloseTextReader(reader));
    return status;
  }
  *opened = true;
  return Status();
}

}  // namespace qdx
