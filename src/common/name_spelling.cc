/*
 * Builds names that store a separate spelling only where it differs from the bytes, and joins two
 * into a caller's reusable buffers.
 */
#include "common/name_spelling.h"

SpelledName spelled_name(std::string_view bytes, std::string_view spelling) {
  SpelledName name{std::string(bytes), std::string()};
  if (spelling != bytes) name.spelling = spelling;
  return name;
}

SpelledName plain_name(std::string_view bytes) {
  return SpelledName{std::string(bytes), std::string()};
}

void join_names(const SpelledName& head, const SpelledName& tail,
                SpelledName* joined) {
  // *joined must be neither `head` nor `tail`: both are still read after this overwrites its
  // bytes.
  joined->bytes.assign(head.bytes);
  joined->bytes += tail.bytes;
  if (head.spelling.empty() && tail.spelling.empty()) {
    joined->spelling.clear();  // no spelling of their own: none joined
    return;
  }
  // At least one part has a spelling here; a part without one must add its bytes, or the path
  // would lack it.
  joined->spelling.assign(os_spelling(head));
  joined->spelling += os_spelling(tail);
}
