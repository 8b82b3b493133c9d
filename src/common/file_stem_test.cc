/*
 * Compares file_stem with the expected stem for a table of names.
 */
#include "common/file_stem.h"

#include <gtest/gtest.h>

struct FileStemCase {
  const char* name;
  const char* stem;
};

// A leading dot cuts like any other: ".." gives "." and ".txt" gives an empty stem.
const FileStemCase kFileStemCases[] = {
    {"20150822.txt", "20150822"}, {"liste.txt", "liste"},
    {"20150822", "20150822"},     {"2015.08.22.txt", "2015.08.22"},
    {".", ""},                    {"..", "."},
    {".txt", ""},                 {"x.", "x"},
};

TEST(FileStem, IsTheNameBeforeItsLastDot) {
  for (const FileStemCase& c : kFileStemCases) {
    EXPECT_EQ(c.stem, file_stem(c.name)) << c.name;
  }
}
