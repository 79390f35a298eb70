// A gzip file read as the bytes it holds, from its start on: one member or
// several back to back (as `cat a.gz b.gz` makes), through ReadAt on a file
// that stays open (platform/files.h), so that nothing else of the system is
// touched and every read goes through the platform's fault seam. Memory
// stays bounded whatever the file's size: one input block and zlib's window.
//
// Bad data is no error, since a rotated log may be caught while logrotate
// still writes it: the bytes end where the good ones end, and Damaged says
// that the file held more (or less) than whole members. Which bytes:
// - a stream cut short gives every byte its members decode to, a prefix of
//   what the whole file holds;
// - a member that does not decode gives its bytes up to the fault; one whose
//   check (CRC or length) does not agree has given all of its bytes by the
//   time its trailer says so;
// - after a member, anything that is not the start of another (1f 8b) ends
//   the data: zero bytes to the file's end (the padding some tools leave)
//   are a clean end, anything else is Damaged;
// - a file with no member at all (empty, or not gzip) gives nothing, Damaged.
#ifndef QDXTOP_STATS_LOGS_GZIP_H_
#define QDXTOP_STATS_LOGS_GZIP_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/files.h"
#include "platform/status.h"

namespace qdx {

// zlib's stream and the input block, kept out of this header.
struct GzipState;
struct GzipStateFree {
  void operator()(GzipState* state) const;
};

struct GzipReader {
  const FileHandle* File = nullptr;
  std::unique_ptr<GzipState, GzipStateFree> State;
  std::uint64_t Offset = 0;  // of the file: compressed bytes read so far
  bool Damaged = false;      // the data ended before a clean end (see above)
};

// Whether these first bytes of a file are a gzip member's start (1f 8b 08).
bool LooksLikeGzip(std::string_view first_bytes);
// Starts reading `file` (which the caller keeps open and closes) at its
// byte 0; a reader that was reading is started again. A non-ok Status: no
// memory (the one kind of failure zlib's start has).
Status OpenGzip(const FileHandle& file, GzipReader* reader);
// The next decompressed bytes, up to `size`; *got 0 at the end of the data.
// A non-ok Status (with *got 0) is a failing read of the file, no memory,
// or an interruption, as ReadAt gives them. After a failing read the reader
// stays where it was and may be asked again; after no memory it stays
// failed.
Status ReadGzip(GzipReader* reader, char* buffer, std::size_t size, std::size_t* got);
// Frees zlib's state; safe to call twice and on a reader never opened.
void CloseGzip(GzipReader* reader);

}  // namespace qdx

#endif  // QDXTOP_STATS_LOGS_GZIP_H_
