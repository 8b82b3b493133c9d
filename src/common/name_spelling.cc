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

std::string joined_names(std::string_view head, std::string_view tail) {
  std::string bytes(name_bytes(head));
  bytes += name_bytes(tail);
  std::string spelling(name_spelling(head));
  spelling += name_spelling(tail);
  return spelled_name(bytes, spelling);
}
