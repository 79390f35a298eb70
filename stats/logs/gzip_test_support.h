// For tests: bytes as gzip writes them, made with zlib itself, so that no
// compressed file needs to be kept beside the tests.
#ifndef QDXTOP_STATS_LOGS_GZIP_TEST_SUPPORT_H_
#define QDXTOP_STATS_LOGS_GZIP_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace qdx::testing_support {

inline std::string Gzip(const std::string& bytes) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace qdx::testing_support

#endif  // QDXTOP_STATS_LOGS_GZIP_TEST_SUPPORT_H_
