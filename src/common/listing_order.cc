#include "common/listing_order.h"

#include <algorithm>

static unsigned char ascii_upper(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 'a' && u <= 'z' ? static_cast<unsigned char>(u - 'a' + 'A') : u;
}

static int dot_rank(std::string_view name) {
  if (name == ".") return 0;
  if (name == "..") return 1;
  return 2;
}

bool entry_listed_before(std::string_view a, std::string_view b) {
  int rank_a = dot_rank(a), rank_b = dot_rank(b);
  if (rank_a != rank_b) return rank_a < rank_b;
  size_t common = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < common; ++i) {
    unsigned char ua = ascii_upper(a[i]), ub = ascii_upper(b[i]);
    if (ua != ub) return ua < ub;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// By the keys a byte at a time, from the last (a stable pass for each byte
// in which some keys differ), then each run of equal keys by
// entry_listed_before. For 100,000 names a few passes over the table cost a
// fraction of what comparing them does.
void order_listed_names(const std::string& names,
                        std::vector<ListedName>* order) {
  std::vector<ListedName>& listed = *order;
  uint64_t differing = 0;  // the bits in which some key differs
  for (const ListedName& name : listed) differing |= name.key ^ listed[0].key;
  std::vector<ListedName> spare;
  for (int shift = 0; shift < 64; shift += 8) {
    if ((differing >> shift & 0xFF) == 0) continue;
    spare.resize(listed.size());
    size_t start[257] = {};  // start[b]: where the keys of byte b go
    for (const ListedName& name : listed)
      ++start[(name.key >> shift & 0xFF) + 1];
    for (int b = 0; b < 256; ++b) start[b + 1] += start[b];
    for (const ListedName& name : listed)
      spare[start[name.key >> shift & 0xFF]++] = name;
    listed.swap(spare);
  }
  for (size_t begin = 0; begin < listed.size();) {
    size_t end = begin + 1;
    while (end < listed.size() && listed[end].key == listed[begin].key) ++end;
    if (end - begin > 1) {
      std::sort(listed.begin() + static_cast<ptrdiff_t>(begin),
                listed.begin() + static_cast<ptrdiff_t>(end),
                [&names](const ListedName& a, const ListedName& b) {
                  return entry_listed_before(listed_name_at(names, a.place),
                                             listed_name_at(names, b.place));
                });
    }
    begin = end;
  }
}
