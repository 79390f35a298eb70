#include "stats/data_file.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "log/log.h"
#include "platform/files.h"
#include "platform/parallel.h"
#include "platform/system.h"
#include "stats/list/list_index.h"
#include "stats/list/ordered_blocks.h"
#include "stats/list/parts.h"
#include "stats/messages.h"
#include "util/arena.h"

namespace qdx {

namespace {

// Each buffer refill or flush of a large board's file is a system call.
constexpr std::size_t kBufferSize = 65536;

// The first position from i on that is not a blank, or not a word byte;
// and backwards, where the run of blanks, or the word, that ends at i begins.
std::size_t SkipBlanks(std::string_view s, std::size_t i) {
  while (i < s.size() && IsBlank(s[i])) ++i;
  return i;
}
std::size_t SkipWord(std::string_view s, std::size_t i) {
  while (i < s.size() && !IsBlank(s[i])) ++i;
  return i;
}
std::size_t BackOverBlanks(std::string_view s, std::size_t i) {
  while (i > 0 && IsBlank(s[i - 1])) --i;
  return i;
}
std::size_t BackOverWord(std::string_view s, std::size_t i) {
  while (i > 0 && !IsBlank(s[i - 1])) --i;
  return i;
}

// A save writes a name with blanks as it is, followed by a blank and the
// count, so a line whose last of three or more words is a number is such a
// name. Any other line reads as hand-made lines always have: the first word
// is the name and the word after it the count, further words ignored.
// *name points into line: every line of the data file comes through here,
// and only the entry keeps a copy.
void SplitDataLine(std::string_view line, std::string_view* name, std::int32_t* count, bool* held) {
  // The line as a save writes it, nearly every line of the file: a name
  // that starts and ends with no blank, one blank, and a count of at most
  // ten digits with no sign. Either rule below reads it as that name and
  // count, so it is read so at once.
  std::size_t digits = line.size();
  std::uint64_t value = 0, scale = 1;
  while (digits > 0 && line.size() - digits < 10 && line[digits - 1] >= '0' && line[digits - 1] <= '9') {
    value += static_cast<std::uint64_t>(line[digits - 1] - '0') * scale;
    scale *= 10;
    --digits;
  }
  if (digits >= 2 && digits < line.size() && digits - 1 <= kShortTextMax && IsBlank(line[digits - 1]) &&
      !IsBlank(line[digits - 2]) && !IsBlank(line[0]) && value <= static_cast<std::uint64_t>(kCountTop)) {
    *name = line.substr(0, digits - 1);
    *count = static_cast<std::int32_t>(value);
    return;
  }
  std::size_t end = BackOverBlanks(line, line.size());
  std::size_t last = BackOverWord(line, end);
  std::size_t before = BackOverBlanks(line, last);
  std::size_t begin = SkipBlanks(line, 0);
  std::size_t first_end = SkipWord(line, begin);
  if (first_end < before && ParseCount(line.substr(last, end - last), count, held)) {
    // A name cut at 255 characters keeps no blank at its end, so that it
    // too reads back as saved.
    std::string_view words = line.substr(begin, before - begin).substr(0, kShortTextMax);
    *name = words.substr(0, BackOverBlanks(words, words.size()));
    return;
  }
  *name = line.substr(begin, first_end - begin);
  std::size_t word = SkipBlanks(line, first_end);
  if (!ParseCount(line.substr(word, SkipWord(line, word) - word).substr(0, kShortTextMax), count, held)) *count = 0;
}

// A data file line as written: the name, one blank, the count, CR LF.
constexpr std::size_t kDataLineBytes = kShortTextMax + 1 + 11 + 2;

// A name's bytes in words of eight, the last word ending at the name's
// end: no call for the short names nearly every line has. `out` has room
// for a whole line.
inline void CopyName(const char* from, std::size_t size, char* out) {
  if (size < 8) {
    std::memcpy(out, from, size);
    return;
  }
  std::size_t at = 0;
  for (; at + 8 < size; at += 8) std::memcpy(out + at, from + at, 8);
  std::memcpy(out + size - 8, from + size - 8, 8);
}

char* FormatDataLine(const DownloadEntry* entry, char* out) {
  std::string_view name = EntryName(entry);
  CopyName(name.data(), name.size(), out);
  out += name.size();
  *out++ = ' ';
  out = std::to_chars(out, out + 11, entry->Count).ptr;
  *out++ = '\r';
  *out++ = '\n';
  return out;
}

// The file is written in whole pages but for its end: what follows
// the last whole page of a write goes first in the next.
constexpr std::size_t kPage = 4096;
static_assert(kBufferSize % kPage == 0, "the line blocks are whole pages");

// Lines formatted into a block of their own and written a block at a
// time: no call for each line. A full block is written as kBufferSize
// bytes, as the writer's own would be; the bytes of the line that passed
// its end begin the next.
struct LineBlock {
  TextWriter* Writer;
  std::unique_ptr<char[]> Bytes;
  std::size_t Used = 0;
  TopPick* Pick;
};

void StartLineBlock(TextWriter* writer, TopPick* pick, LineBlock* block) {
  block->Writer = writer;
  block->Bytes.reset(new char[kBufferSize + kDataLineBytes]);
  block->Pick = pick;
}

Status FlushLineBlock(LineBlock* block) {
  Status status = WriteBlock(block->Writer, std::string_view(block->Bytes.get(), block->Used));
  block->Used = 0;
  return status;
}

// Writes the block's whole pages; the rest stays.
Status FlushPages(LineBlock* block) {
  const std::size_t pages = block->Used / kPage * kPage;
  if (pages == 0) return Status();
  Status status = WriteBlock(block->Writer, std::string_view(block->Bytes.get(), pages));
  block->Used -= pages;
  std::memmove(block->Bytes.get(), block->Bytes.get() + pages, block->Used);
  return status;
}

Status PutLine(LineBlock* block, const DownloadEntry* entry) {
  char* bytes = block->Bytes.get();
  block->Used = static_cast<std::size_t>(FormatDataLine(entry, bytes + block->Used) - bytes);
  OfferTop(block->Pick, entry);
  if (block->Used < kBufferSize) return Status();
  Status status = WriteBlock(block->Writer, std::string_view(bytes, kBufferSize));
  block->Used -= kBufferSize;
  std::memmove(bytes, bytes + kBufferSize, block->Used);
  return status;
}

Status WriteChain(TextWriter* writer, const DownloadList& list, TopPick* pick) {
  LineBlock block;
  StartLineBlock(writer, pick, &block);
  for (const DownloadEntry* entry = list.Head; entry != nullptr; entry = entry->Next) {
    Status status = PutLine(&block, entry);
    if (!status.ok()) return status;
  }
  return FlushLineBlock(&block);
}

// A large board's file is formatted in pieces side by side: runs of the
// index's blocks, each formatted into room of its own by a part, while this
// thread writes the pieces before them in order. A piece whose lines do not
// all fit its room (long names) has the rest formatted here, after it.
constexpr std::size_t kPieceBlocks = 16;
constexpr std::size_t kPieceRoom = std::size_t{1} << 20;

// A piece's choice is offered to the whole one through the entries that
// passed its own floor, in chain order: one that did not would not pass
// the whole choice's floor either (that floor is the lowest of the highest
// counts of more entries), so the whole choice sees every entry that
// changes it, in order, as one walk would offer them. A piece with more
// than that many has all its entries offered again.
constexpr std::size_t kPieceCandidates = 4096;

struct Piece {
  const Block* Blocks;
  std::size_t BlockCount;
  char* Room;
  std::size_t Size;
  // Where the room ran out: the first entry not formatted.
  std::size_t StopBlock, StopSlot;
  TopPick Top;
  const DownloadEntry* Candidates[kPieceCandidates];
  std::size_t CandidateCount;
  bool TooMany;
};

void FormatPiece(Piece* piece) {
  char* out = piece->Room;
  char* const limit = piece->Room + kPieceRoom - kDataLineBytes;
  piece->StopBlock = piece->BlockCount;
  piece->StopSlot = 0;
  piece->CandidateCount = 0;
  piece->TooMany = false;
  for (std::size_t b = 0; b < piece->BlockCount; ++b) {
    const Block& block = piece->Blocks[b];
    for (std::size_t i = 0; i < block.Size; ++i) {
      if (out > limit) {
        piece->StopBlock = b;
        piece->StopSlot = i;
        piece->Size = static_cast<std::size_t>(out - piece->Room);
        return;
      }
      const DownloadEntry* entry = block.Items[i];
      out = FormatDataLine(entry, out);
      if (entry->Count <= piece->Top.Floor) continue;
      OfferTop(&piece->Top, entry);
      if (piece->CandidateCount < kPieceCandidates) piece->Candidates[piece->CandidateCount++] = entry;
      else piece->TooMany = true;
    }
  }
  piece->Size = static_cast<std::size_t>(out - piece->Room);
}

// Offers a piece's entries in order, up to the one at (end, end_slot).
void OfferEntries(const Piece& piece, std::size_t end, std::size_t end_slot, TopPick* pick) {
  for (std::size_t b = 0; b <= end && b < piece.BlockCount; ++b) {
    const Block& block = piece.Blocks[b];
    const std::size_t stop = b == end ? end_slot : block.Size;
    for (std::size_t i = 0; i < stop; ++i) OfferTop(pick, block.Items[i]);
  }
}

struct Round {
  Piece* Pieces;
  std::size_t Count;
  std::size_t Parts;
};

void FormatPart(void* context, std::size_t part) {
  Round* round = static_cast<Round*>(context);
  for (std::size_t i = part; i < round->Count; i += round->Parts) FormatPiece(&round->Pieces[i]);
}

void FormatRound(void* context) {
  Round* round = static_cast<Round*>(context);
  RunParallel(round->Parts, FormatPart, round);
}

// The pieces of a round in order, the rest of a piece whose room ran out
// after it, and each piece's candidates offered to the whole choice in
// order.
Status WriteRound(const Round& round, LineBlock* rest) {
  for (std::size_t p = 0; p < round.Count; ++p) {
    const Piece& piece = round.Pieces[p];
    // What the last write left (less than a page) goes before the piece.
    char* start = piece.Room - rest->Used;
    std::memcpy(start, rest->Bytes.get(), rest->Used);
    const std::size_t bytes = rest->Used + piece.Size;
    const std::size_t pages = bytes / kPage * kPage;
    Status status = WriteBlock(rest->Writer, std::string_view(start, pages));
    if (!status.ok()) return status;
    rest->Used = bytes - pages;
    std::memcpy(rest->Bytes.get(), start + pages, rest->Used);
    if (piece.TooMany) OfferEntries(piece, piece.StopBlock, piece.StopSlot, rest->Pick);
    else
      for (std::size_t c = 0; c < piece.CandidateCount; ++c) OfferTop(rest->Pick, piece.Candidates[c]);
    if (piece.StopBlock == piece.BlockCount) continue;
    for (std::size_t b = piece.StopBlock; b < piece.BlockCount; ++b) {
      const Block& block = piece.Blocks[b];
      for (std::size_t i = b == piece.StopBlock ? piece.StopSlot : 0; i < block.Size; ++i) {
        status = PutLine(rest, block.Items[i]);
        if (!status.ok()) return status;
      }
    }
    status = FlushPages(rest);
    if (!status.ok()) return status;
  }
  return Status();
}

// The index's blocks when they hold the chain exactly, in order; else
// nullptr (the chain is walked).
const Block* ChainBlocks(const DownloadList& list, std::size_t* count) {
  *count = 0;
  if (list.Index == nullptr || list.Head == nullptr) return nullptr;
  const Block* blocks = IndexBlocks(*list.Index, count);
  std::size_t entries = 0;
  for (std::size_t b = 0; b < *count; ++b) entries += blocks[b].Size;
  if (*count == 0 || entries != list.Size || blocks[0].Items[0] != list.Head) return nullptr;
  return blocks;
}

// false: no memory for the pieces, and nothing written (the chain is
// walked instead).
bool WritePieces(TextWriter* writer, const Block* blocks, std::size_t block_count, std::size_t parts,
                 TopPick* pick, Status* status) {
  // One part fewer formats while this thread writes; two rounds of room,
  // one formatted while the other is written.
  const std::size_t format_parts = parts - 1;
  const std::size_t per_round = format_parts;
  const std::size_t room_bytes = 2 * per_round * (kPage + kPieceRoom);
  if (MemoryRanOut()) return false;
  std::unique_ptr<Piece[]> pieces(new (std::nothrow) Piece[2 * per_round]);
  char* room = pieces == nullptr ? nullptr : static_cast<char*>(AllocatePages(room_bytes));
  if (room == nullptr) return false;
  const std::size_t piece_count = (block_count + kPieceBlocks - 1) / kPieceBlocks;
  Round rounds[2];
  std::size_t next_piece = 0;
  auto prepare = [&](Round* round, std::size_t which) {
    round->Pieces = pieces.get() + which * per_round;
    round->Parts = format_parts;
    round->Count = 0;
    while (round->Count < per_round && next_piece < piece_count) {
      Piece& piece = round->Pieces[round->Count];
      piece.Blocks = blocks + next_piece * kPieceBlocks;
      piece.BlockCount = std::min(kPieceBlocks, block_count - next_piece * kPieceBlocks);
      piece.Room = room + (which * per_round + round->Count) * (kPage + kPieceRoom) + kPage;
      StartTopPick(pick->Ranks, &piece.Top);
      ++round->Count;
      ++next_piece;
    }
  };
  LineBlock rest;
  StartLineBlock(writer, pick, &rest);
  Helper* helper = StartHelper();
  prepare(&rounds[0], 0);
  // The first round has every part, this thread's too.
  rounds[0].Parts = parts;
  FormatRound(&rounds[0]);
  rounds[0].Parts = format_parts;
  for (std::size_t k = 0; rounds[k % 2].Count > 0; ++k) {
    Round& now = rounds[k % 2];
    Round& after = rounds[(k + 1) % 2];
    prepare(&after, (k + 1) % 2);
    if (after.Count > 0 && helper != nullptr) HelperRun(helper, FormatRound, &after);
    *status = WriteRound(now, &rest);
    if (after.Count > 0 && helper != nullptr) HelperWait(helper);
    if (!status->ok()) break;
    if (after.Count > 0 && helper == nullptr) FormatRound(&after);
  }
  if (status->ok()) *status = FlushLineBlock(&rest);
  StopHelper(helper);
  FreePages(room, room_bytes);
  return true;
}

Status WriteEntries(TextWriter* writer, const DownloadList& list, TopPick* pick) {
  StartTopPick(pick->Ranks, pick);
  const std::size_t parts = StepParts(list.Size);
  std::size_t block_count = 0;
  const Block* blocks = parts > 1 ? ChainBlocks(list, &block_count) : nullptr;
  Status status;
  if (blocks != nullptr && WritePieces(writer, blocks, block_count, parts, pick, &status)) return status;
  return WriteChain(writer, list, pick);
}

// A data file of millions of lines is read a buffer at a time, and its
// lines are taken a batch at a time: on several processors as many as the
// buffer holds, split and made into entries in parts side by side; on one,
// few enough that a line is still in the cache when it is split.
constexpr std::size_t kLoadBatch = kDataBufferSize / 16;
constexpr std::size_t kLoadBatchOnOne = 8192;

struct LoadBatch {
  std::string_view Lines[kLoadBatch];
  std::string_view Names[kLoadBatch];
  std::int32_t Counts[kLoadBatch];
  DownloadEntry* Entries[kLoadBatch];
  std::size_t Count;
  // The parts: part p's lines at Lines + LinesAt[p] (Found of them),
  // its names and counts from NamesAt[p] to NamesAt[p + 1].
  std::size_t Parts;
  std::size_t LinesAt[kParallelPartsMax];
  std::size_t Found[kParallelPartsMax];
  std::size_t NamesAt[kParallelPartsMax + 1];
  // The first line of each part whose count was held at the top (the
  // part's end where none was).
  std::size_t FirstHeld[kParallelPartsMax];
  // Finding the lines in parts: the runs of the buffer, and where each
  // run's next line starts and whether it was read to its end.
  const TextReader* Reader;
  std::size_t Cuts[kParallelPartsMax + 1];
  std::size_t Next[kParallelPartsMax];
  bool Whole[kParallelPartsMax];
  // The bytes of a line in the last batch, or at first of the file's first
  // line (0 before it): the buffer holds about as many lines as its bytes
  // hold of this size, the size gate's count, and a batch looks at as many
  // bytes as half its room's lines of this size take, so that a part
  // seldom fills its share of Lines before its run's end.
  std::size_t LineBytes;
};

Status IndexingFailure(const TextReader& reader) { return OutOfMemoryStatus("indexing " + reader.File.Name); }

// Keeps the first name whose count was held at the top.
void NoteHeld(std::string_view name, HeldCount* held) {
  if (held == nullptr || held->Any) return;
  held->Any = true;
  held->Name.assign(name.substr(0, kShortTextMax));
}

void SplitLines(void* context, std::size_t part) {
  auto* batch = static_cast<LoadBatch*>(context);
  const std::string_view* lines = batch->Lines + batch->LinesAt[part];
  const std::size_t first = batch->NamesAt[part], end = batch->NamesAt[part + 1];
  std::size_t first_held = end;
  for (std::size_t i = first; i < end; ++i) {
    bool at_top = false;
    SplitDataLine(lines[i - first], &batch->Names[i], &batch->Counts[i], &at_top);
    if (at_top && first_held == end) first_held = i;
  }
  batch->FirstHeld[part] = first_held;
}

void FindLines(void* context, std::size_t part) {
  auto* batch = static_cast<LoadBatch*>(context);
  batch->Whole[part] = FindBufferedLines(*batch->Reader, batch->Cuts[part], batch->Cuts[part + 1],
                                         batch->Lines + batch->LinesAt[part], kLoadBatch / batch->Parts,
                                         &batch->Found[part], &batch->Next[part]);
}

// The least bytes of a line that the guesses count: a name of a few
// characters, a blank, a count and CR LF.
constexpr std::size_t kLineBytesAtLeast = 16;

// Takes the lines that lie whole in the reader's buffer, up to a batch of
// them, into batch->Lines and their parts. On several processors a large
// buffer's lines are found in parts, each part's lines in its own share of
// Lines, so that the parts' lines follow each other only in the names.
void TakeBatch(TextReader* reader, LoadBatch* batch) {
  batch->Parts = 1;
  batch->LinesAt[0] = 0;
  std::size_t buffered = reader->Len > reader->Pos ? reader->Len - reader->Pos : 0;
  const std::size_t line_bytes = batch->LineBytes < kLineBytesAtLeast ? kLineBytesAtLeast : batch->LineBytes;
  std::size_t parts = StepParts(buffered / line_bytes);
  if (parts > 1 && CutBufferedLines(*reader, parts, kLoadBatch / 2 * line_bytes, batch->Cuts) == parts) {
    batch->Reader = reader;
    batch->Parts = parts;
    for (std::size_t part = 0; part < parts; ++part) batch->LinesAt[part] = kLoadBatch / parts * part;
    RunParallel(parts, FindLines, batch);
    // The lines in turn end with the first part that stopped short of its
    // run's end; the parts after it are found again from there.
    std::size_t taken = 0;
    batch->NamesAt[0] = 0;
    while (taken < parts) {
      batch->NamesAt[taken + 1] = batch->NamesAt[taken] + batch->Found[taken];
      if (!batch->Whole[taken++]) break;
    }
    SkipBufferedLines(reader, batch->Next[taken - 1]);
    batch->Parts = taken;
    batch->Count = batch->NamesAt[taken];
    if (batch->Count > 0) batch->LineBytes = (batch->Next[taken - 1] - batch->Cuts[0]) / batch->Count + 1;
    return;
  }
  const std::size_t from = reader->Pos;
  batch->Count = ReadBufferedLines(reader, batch->Lines, ParallelParts() > 1 ? kLoadBatch : kLoadBatchOnOne);
  if (batch->Count > 0) batch->LineBytes = (reader->Pos - from) / batch->Count + 1;
  batch->Parts = StepParts(batch->Count);
  for (std::size_t part = 0; part <= batch->Parts; ++part) {
    batch->NamesAt[part] = PartStart(batch->Count, part, batch->Parts);
    if (part < batch->Parts) batch->LinesAt[part] = batch->NamesAt[part];
  }
}

// The lines that lie whole in the reader's buffer, up to a batch of them.
// false: the next line is not whole there.
bool LoadBuffered(TextReader* reader, LoadBatch* batch, DownloadList* list, bool* skipped, HeldCount* held,
                  Status* status) {
  TakeBatch(reader, batch);
  if (batch->Count == 0) return false;
  RunParallel(batch->Parts, SplitLines, batch);
  // The parts stand in file order: the first that held one holds the first.
  for (std::size_t part = 0; part < batch->Parts; ++part) {
    if (batch->FirstHeld[part] == batch->NamesAt[part + 1]) continue;
    NoteHeld(batch->Names[batch->FirstHeld[part]], held);
    break;
  }
  NewEntries(batch->Names, batch->Counts, batch->Count, batch->Entries);
  // A file in name order goes in as a whole; from the first entry that
  // does not, in turn.
  std::size_t first = AddLoadedInOrder(list, batch->Entries, batch->Count);
  std::size_t rest = batch->Count - first;
  if (AddLoadedAll(list, batch->Entries + first, rest, skipped) < rest) *status = IndexingFailure(*reader);
  return true;
}
}  // namespace

Status LoadDataFile(TextReader* reader, DownloadList* list, bool* skipped, HeldCount* held) {
  // An editor's end mark ends no more than a line here (a sysop's edit of
  // the file must not hide the lines after it).
  reader->EndMarkEndsLine = true;
  // Raw memory: no page of it is touched before a line needs it, so that a
  // small board pays nothing for it.
  std::unique_ptr<LoadBatch, void (*)(void*)> batch(static_cast<LoadBatch*>(std::malloc(sizeof(LoadBatch))), std::free);
  if (batch != nullptr) batch->LineBytes = 0;
  ShortText scratch;
  std::string_view line;
  bool got = true;
  for (;;) {
    Status status;
    if (batch != nullptr && LoadBuffered(reader, batch.get(), list, skipped, held, &status)) {
      if (!status.ok()) return status;
      continue;
    }
    status = ReadLineView(reader, &scratch, &line, &got);
    // The batch's memory goes back before FinishLoad, which may copy every
    // entry into order: the load's peak.
    if (status.ok() && !got) batch.reset();
    if (status.ok() && !got && !FinishLoad(list)) status = IndexingFailure(*reader);
    if (!status.ok() || !got) return status;
    if (batch != nullptr && batch->LineBytes == 0) batch->LineBytes = line.size() + 2;
    std::string_view name;
    std::int32_t count;
    bool line_held = false;
    SplitDataLine(line, &name, &count, &line_held);
    if (line_held) NoteHeld(name, held);
    DownloadEntry* entry = NewEntry(name, count);
    if (entry == nullptr) {
      *skipped = true;
      continue;
    }
    if (!AddLoaded(list, entry)) return IndexingFailure(*reader);
  }
}

std::string NewDataFileName(const ShortText& data_file) { return data_file + ".new"; }

void StartTopPick(int ranks, TopPick* pick) {
  *pick = TopPick();
  pick->Ranks = ranks;
  if (ranks > 0) pick->Floor = INT64_MIN;
}

Status WriteNewDataFile(const ShortText& data_file, const std::string& temp, const DownloadList& list,
                        bool* refused, TopPick* pick) {
  *refused = false;
  FileHandle file;
  if (!CheckWritable(data_file).ok() || !CreateNew(temp, &file).ok()) {
    *refused = true;
    return LogMessage(kStatsNotSavedMessage);
  }
  TextWriter writer;
  StartTextWriter(file, kBufferSize, &writer);
  Status status = LogMessage("# Writing data file " + data_file);
  // The replacement keeps the old file's owner and group where the run may
  // set them (a run as root leaves the file to the board's account), and
  // its permission bits.
  if (status.ok()) status = CopyOwnerAndPermissions(data_file, writer.File);
  TopPick none;
  if (status.ok()) status = WriteEntries(&writer, list, pick != nullptr ? pick : &none);
  if (status.ok()) status = FlushTextWriter(&writer);
  if (status.ok()) status = Sync(writer.File);
  Status closed = Close(&writer.File);
  if (status.ok()) status = closed;
  if (!status.ok()) IgnoreStatus(Remove(temp));
  return status;
}

Status SaveDataFile(const ShortText& data_file, const DownloadList& list, bool* written) {
  *written = false;
  std::string temp = NewDataFileName(data_file);
  bool refused = false;
  Status status = WriteNewDataFile(data_file, temp, list, &refused);
  if (!status.ok() || refused) return status;
  status = Rename(temp, data_file);
  if (!status.ok()) IgnoreStatus(Remove(temp));
  *written = status.ok();
  return status;
}

}  // namespace qdx
