#include "common/name_spelling.h"

std::string spelled_name(std::string_view bytes, std::string_view spelling) {
  std::string name(bytes);
  if (spelling != bytes) {
    name += '\0';
    name += spelling;
  }
  return name;
}

std::string_view name_bytes(std::string_view name) {
  return name.substr(0, name.find('\0'));
}

std::string_view name_spelling(std::string_view name) {
  size_t nul = name.find('\0');
  return nul == std::string_view::npos ? name : name.substr(nul + 1);
}

void join_names(std::string_view head, std::string_view tail,
                std::string* joined) {
  std::string_view head_bytes = name_bytes(head);
  std::string_view tail_bytes = name_bytes(tail);
  joined->assign(head_bytes);
  *joined += tail_bytes;
  if (head.size() == head_bytes.size() && tail.size() == tail_bytes.size())
    return;  // no spelling of their own: none joined
  *joined += '\0';
  *joined += name_spelling(head);
  *joined += name_spelling(tail);
}
