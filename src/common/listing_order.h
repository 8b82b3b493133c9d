#ifndef KESTROVA_COMMON_LISTING_ORDER_H_
#define KESTROVA_COMMON_LISTING_ORDER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The order in which Windows file systems list a folder's entries, which
// every build gives, so that each sees the same daily files in the same
// order; and the sort of a whole listing into it, for the systems whose
// own order is another.

// Listing order of entries: "." then "..", then ascending by name with ASCII
// letters compared as upper case; names equal that way go in byte order.
bool entry_listed_before(std::string_view a, std::string_view b);

// A listing's names lie end to end in one text, each after a byte that
// holds its length (at most 255 bytes: NAME_MAX), and their order is a table
// of their places: 100,000 names cost about 2 MB and no allocation each.
struct ListedName {
  uint64_t key;  // listing_key of the name
  size_t place;  // of its length byte in the text
};

// Names whose keys differ are listed in the order of their keys, so that
// sorting compares two numbers where it can: "." and ".." get 0 and 1,
// other names their first 8 bytes, ASCII letters upper-cased, as a
// big-endian number (a shorter name padded with 0 bytes, which no name
// holds, so that it comes before the longer names it starts). Equal keys
// leave the order to entry_listed_before.
inline uint64_t listing_key(std::string_view name) {
  if (name == ".") return 0;
  if (name == "..") return 1;
  uint64_t key = 0;
  for (size_t i = 0; i < 8; ++i) {
    unsigned char c = i < name.size() ? static_cast<unsigned char>(name[i]) : 0;
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    key = key << 8 | c;
  }
  return key;
}

// Adds `name` (1 to 255 bytes, no NUL) at the end of the text and the table.
inline void add_listed_name(std::string_view name, std::string* names,
                            std::vector<ListedName>* order) {
  order->push_back(ListedName{listing_key(name), names->size()});
  *names += static_cast<char>(name.size());
  *names += name;
}

// The name whose length byte is at `place` in the text.
inline std::string_view listed_name_at(const std::string& names, size_t place) {
  size_t size = static_cast<unsigned char>(names[place]);
  return std::string_view(names).substr(place + 1, size);
}

// Puts the table in listing order. A name listed twice ends up beside
// itself.
void order_listed_names(const std::string& names,
                        std::vector<ListedName>* order);

#endif  // KESTROVA_COMMON_LISTING_ORDER_H_
