#include "common/name_spelling.h"

SpelledName spelled_name(std::string_view bytes, std::string_view spelling) {
  SpelledName name{std::string(bytes), std::string()};
  if (spelling != bytes) name.other_spelling = spelling;
  return name;
}

SpelledName plain_name(std::string_view bytes) {
  return SpelledName{std::string(bytes), std::string()};
}

void join_names(const SpelledName& head, const SpelledName& tail,
                SpelledName* joined) {
  joined->bytes.assign(head.bytes);
  joined->bytes += tail.bytes;
  if (head.other_spelling.empty() && tail.other_spelling.empty()) {
    joined->other_spelling.clear();  // no spelling of their own: none joined
    return;
  }
  joined->other_spelling.assign(os_spelling(head));
  joined->other_spelling += os_spelling(tail);
}
