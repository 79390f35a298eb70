#include "stats/logs/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <new>

namespace qdx {

namespace {

// Compressed bytes are read this much at a time: few system calls on a
// file of hundreds of megabytes, and little memory beside zlib's window.
constexpr std::size_t kInputBlock = std::size_t{128} << 10;
// zlib counts in unsigned int; a larger request is served in parts.
constexpr std::size_t kMostOut = std::size_t{1} << 30;

}  // namespace

struct GzipState {
  z_stream Stream{};
  bool Started = false;   // inflateInit2 done: inflateEnd is owed
  bool AtEof = false;     // the file gave 0 bytes at Offset
  bool Between = false;   // a member has ended; the next byte says what follows
  bool Padding = false;   // zero bytes after the last member
  bool Finished = false;  // no more bytes will come
  bool NoMemory = false;
  unsigned char Input[kInputBlock];
};

void GzipStateFree::operator()(GzipState* state) const {
  if (state->Started) inflateEnd(&state->Stream);
  delete state;
}

bool LooksLikeGzip(std::string_view first_bytes) {
  return first_bytes.size() >= 3 && first_bytes[0] == '\x1f' && first_bytes[1] == '\x8b' &&
         first_bytes[2] == '\x08';
}

Status OpenGzip(const FileHandle& file, GzipReader* reader) {
  CloseGzip(reader);
  reader->File = &file;
  reader->Offset = 0;
  reader->Damaged = false;
  reader->State.reset(new (std::nothrow) GzipState());
  if (!reader->State) return OutOfMemoryStatus("reading " + file.Name);
  // 16 + 15: a gzip wrapper only, with the largest window any member may use.
  if (inflateInit2(&reader->State->Stream, 16 + MAX_WBITS) != Z_OK) {
    reader->State.reset();
    return OutOfMemoryStatus("reading " + file.Name);
  }
  reader->State->Started = true;
  return Status();
}

Status ReadGzip(GzipReader* reader, char* buffer, std::size_t size, std::size_t* got) {
  *got = 0;
  GzipState* state = reader->State.get();
  if (state == nullptr || state->Finished || size == 0) return Status();
  if (state->NoMemory) return OutOfMemoryStatus("reading " + reader->File->Name);
  z_stream& stream = state->Stream;
  const std::size_t want = std::min(size, kMostOut);
  stream.next_out = reinterpret_cast<Bytef*>(buffer);
  stream.avail_out = static_cast<uInt>(want);
  while (stream.avail_out > 0) {
    if (stream.avail_in == 0 && !state->AtEof) {
      // Bytes already decoded go out before the next read, so that a read
      // that fails loses none of them.
      if (stream.avail_out < want) break;
      std::size_t read = 0;
      Status status = ReadAt(*reader->File, reader->Offset, reinterpret_cast<char*>(state->Input),
                             kInputBlock, &read);
      if (!status.ok()) return status;
      state->AtEof = read == 0;
      reader->Offset += read;
      stream.next_in = state->Input;
      stream.avail_in = static_cast<uInt>(read);
    }
    if (state->Between) {
      if (stream.avail_in == 0) {
        state->Finished = true;  // the file ends after a whole member, or its padding
        break;
      }
      if (!state->Padding && stream.next_in[0] == 0x1f) {
        inflateReset(&stream);
        state->Between = false;
        continue;
      }
      while (stream.avail_in > 0 && stream.next_in[0] == 0) {
        ++stream.next_in;
        --stream.avail_in;
        state->Padding = true;
      }
      if (stream.avail_in > 0) {
        reader->Damaged = true;  // bytes after the last member that are neither a member nor padding
        state->Finished = true;
        break;
      }
      continue;
    }
    int result = inflate(&stream, Z_NO_FLUSH);
    if (result == Z_STREAM_END) {
      state->Between = true;
    } else if (result == Z_OK) {
      // progress made; go on
    } else if (result == Z_BUF_ERROR && stream.avail_in == 0 && !state->AtEof) {
      // it needs the next block
    } else if (result == Z_MEM_ERROR) {
      state->NoMemory = true;
      return OutOfMemoryStatus("reading " + reader->File->Name);
    } else {
      // Cut short (no progress with the file at its end), or data that does
      // not decode: the bytes end with the last good ones.
      reader->Damaged = true;
      state->Finished = true;
      break;
    }
  }
  *got = want - stream.avail_out;
  return Status();
}

void CloseGzip(GzipReader* reader) { reader->State.reset(); }

}  // namespace qdx
