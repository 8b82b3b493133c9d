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
  joined->assign(name_bytes(head));
  *joined += name_bytes(tail);
  if (head.size() == name_bytes(head).size() &&
      tail.size() == name_bytes(tail).size())
    return;  // no spelling of their own: none joined
  *joined += '\0';
  *joined += name_spelling(head);
  *joined += name_spelling(tail);
}
