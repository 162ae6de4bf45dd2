// The chunked body reader fed as a slow client sends: one byte at a time, so
// that every line end and every chunk boundary falls between two reads.
#include "db/chunked_body.h"

#include <gtest/gtest.h>

#include <string>

namespace ovex::db {
namespace {

using Status = ChunkedBody::Status;

TEST(ChunkedBody, ReadsAcrossEveryBoundaryAndStopsAtItsEnd) {
  struct Case {
    std::string name;
    std::string bytes;
    Status status;
    std::string body;
    std::size_t used;  // bytes that belong to the body
  };
  const std::string next = "GET / HTTP/1.1\r\n";
  const Case cases[] = {
      {"two chunks, then the next request", "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n" + next, Status::Done,
       "abcde", 20},
      {"upper-case size, extension, trailer", "A;x=\"y\"\r\n0123456789\r\n0\r\nX-T: 1\r\n\r\n",
       Status::Done, "0123456789", 34},
      {"bare LF after a size", "3\nabc\r\n0\r\n\r\n", Status::Malformed, "", 2},
      {"bare LF after data", "3\r\nabc\n0\r\n\r\n", Status::Malformed, "abc", 7},
      {"bare LF ending the trailers", "0\r\n\n", Status::Malformed, "", 4},
      {"CR without LF", "3\rabc", Status::Malformed, "", 3},
      {"no size", ";x\r\n", Status::Malformed, "", 4},
      {"bytes after the data", "3\r\nabcd\r\n", Status::Malformed, "abc", 9},
      {"a trailer without a name", "0\r\n: v\r\n\r\n", Status::Malformed, "", 8},
      {"a size over the limit", "40000\r\n", Status::TooLarge, "", 7},
      {"a size of many digits", std::string(40, 'f') + "\r\n", Status::TooLarge, "", 42},
      {"not yet ended", "3\r\nabc\r\n", Status::NeedMore, "abc", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkedBody reader(64 * 1024, 1024);
    std::size_t used = 0;
    for (char byte : c.bytes) {
      if (reader.status() != Status::NeedMore) break;
      used += reader.feed(std::string_view(&byte, 1));
    }
    EXPECT_EQ(reader.status(), c.status);
    EXPECT_EQ(used, c.used);
    EXPECT_EQ(reader.take_body(), c.body);
  }
}

}  // namespace
}  // namespace ovex::db
