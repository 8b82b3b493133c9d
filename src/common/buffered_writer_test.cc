#include "common/buffered_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A destination that keeps each write whole, and fails the one a case
// names.
struct Destination {
  std::vector<std::string> writes;
  int failing_write = 0;  // from 1; 0: none fails
};

bool keep_write(void* context, const char* bytes, size_t size) {
  Destination* destination = static_cast<Destination*>(context);
  if (static_cast<int>(destination->writes.size()) + 1 ==
      destination->failing_write)
    return false;
  destination->writes.emplace_back(bytes, size);
  return true;
}

std::string joined(const std::vector<std::string>& writes) {
  std::string all;
  for (const std::string& write : writes) all += write;
  return all;
}

TEST(BufferedWriter, WritesEveryByteInOrderInPiecesOfItsCapacity) {
  struct Case {
    size_t capacity;
    std::vector<std::string> pieces;
    std::vector<std::string> writes;  // as the destination gets them
  };
  const Case cases[] = {
      {8, {}, {}},
      {8, {"ab", "cd"}, {"abcd"}},
      {4, {"ab", "cd"}, {"abcd"}},            // exactly full: one write
      {4, {"ab", "cde"}, {"ab", "cde"}},      // does not fit: after the buffer
      {4, {"abcdef", "g"}, {"abcdef", "g"}},  // larger: written at once
      {4, {"a", "bcdefgh", "ij"}, {"a", "bcdefgh", "ij"}},
      {1, {"a", "b", "c"}, {"a", "b", "c"}},
      {0, {"a", "b"}, {"a", "b"}},  // a capacity of 0 holds one byte
  };
  for (const Case& c : cases) {
    Destination destination;
    BufferedWriter writer;
    start_buffered_writer(&writer, keep_write, &destination, c.capacity);
    std::string given;
    for (const std::string& piece : c.pieces) {
      write_buffered(&writer, piece.data(), piece.size());
      given += piece;
    }
    EXPECT_TRUE(flush_buffered(&writer));
    EXPECT_EQ(c.writes, destination.writes) << c.capacity << " " << given;
    EXPECT_EQ(given, joined(destination.writes));
    EXPECT_TRUE(flush_buffered(&writer)) << "nothing left, nothing written";
    EXPECT_EQ(c.writes.size(), destination.writes.size());
  }
}

TEST(BufferedWriter, AFailedWriteDropsWhatFollowsAndStaysTold) {
  struct Case {
    int failing_write;
    std::string kept;  // what reached the destination
  };
  // Capacity 4 over "abc", "defg", "hi": writes "abc", "defg", "hi".
  const Case cases[] = {{1, ""}, {2, "abc"}, {3, "abcdefg"}};
  for (const Case& c : cases) {
    Destination destination;
    destination.failing_write = c.failing_write;
    BufferedWriter writer;
    start_buffered_writer(&writer, keep_write, &destination, 4);
    for (const char* piece : {"abc", "defg", "hi"})
      write_buffered(&writer, piece, std::string(piece).size());
    EXPECT_FALSE(flush_buffered(&writer)) << c.failing_write;
    EXPECT_TRUE(writer.failed);
    EXPECT_EQ(c.kept, joined(destination.writes)) << c.failing_write;
    write_buffered(&writer, "j", 1);
    EXPECT_FALSE(flush_buffered(&writer)) << "a failure stays told";
    EXPECT_EQ(c.kept, joined(destination.writes)) << c.failing_write;
  }
}

}  // namespace
