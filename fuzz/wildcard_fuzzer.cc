// wildcard_matches, and a mask read once and tried on several names, against
// the plain recursive model of the Windows NT rules; the listing order
// entry_listed_before against the order of its sort keys.
//
// Input: 1 byte giving the pattern's length, the pattern, then the name.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "common/listing_order.h"
#include "common/wildcard.h"
#include "fuzz_console.h"
#include "reference_models.h"

// Long inputs add nothing but time to the recursive model.
const size_t kMaxLength = 96;

static char upper(char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

// "." first, ".." second, then by the name in upper case, then by the name.
static std::tuple<int, std::string, std::string> model_listing_key(
    std::string_view name) {
  int rank = name == "." ? 0 : name == ".." ? 1 : 2;
  std::string upper_name(name);
  for (char& c : upper_name) c = upper(c);
  return {rank, upper_name, std::string(name)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  size_t split = data[0] < rest.size() ? data[0] : rest.size();
  std::string_view pattern = rest.substr(0, split);
  std::string_view name = rest.substr(split);
  if (pattern.size() > kMaxLength || name.size() > kMaxLength) return 0;

  std::string detail =
      "pattern '" + escaped(pattern) + "', name '" + escaped(name) + "'";
  bool selected = mask_selects_name(pattern, name);
  if (wildcard_matches(pattern, name) != selected)
    fuzz_fail("wildcard_matches differs from the recursive model", detail);
  // One mask for the entries of a directory: no state of one name may leak
  // into the next.
  WildcardMask mask = read_wildcard_mask(pattern);
  for (std::string_view entry : {name, pattern, name}) {
    if (wildcard_mask_matches(&mask, entry) !=
        mask_selects_name(pattern, entry))
      fuzz_fail("a mask read once differs from the recursive model",
                detail + ", entry '" + escaped(entry) + "'");
  }

  // Both texts as entry names: the order must be the keys' order, strict.
  bool before = entry_listed_before(pattern, name);
  bool after = entry_listed_before(name, pattern);
  if (before != (model_listing_key(pattern) < model_listing_key(name)) ||
      after != (model_listing_key(name) < model_listing_key(pattern)))
    fuzz_fail("entry_listed_before differs from the order of its keys", detail);
  if (entry_listed_before(name, name))
    fuzz_fail("an entry is listed before itself", detail);
  return 0;
}
