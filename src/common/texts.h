#ifndef KESTROVA_COMMON_TEXTS_H_
#define KESTROVA_COMMON_TEXTS_H_

#include <cstdint>
#include <string_view>

// Every console text of the tool. They are French and written as
// Windows-1252 bytes ('\xE9' is e acute), whatever the platform. Each one
// goes to standard output, except the five field messages, which go to
// standard error. Names and paths are written as data, never as formats.

void print_banner();
void print_usage();

void say_unknown_option(std::string_view option);
void say_nothing_to_handle();
void say_code_file_not_created(std::string_view code_file_name);
void say_code_file_not_written(std::string_view code_file_name);
void say_list_heading();
void say_handled_name(std::string_view name);
void say_handled_count(uint64_t count);
void say_entry_passed_over(std::string_view name);
void say_daily_file_not_opened(std::string_view path);
void say_daily_file_not_read(std::string_view path);
void say_folder_not_read(std::string_view folder);

// The checked fields of a quote line, in line order.
enum class QuoteField { opening, highest, lowest, closing, volume };

// Standard output is flushed first and standard error after, so the
// message follows the name of its daily file on a shared terminal or log.
void say_incoherent_field(std::string_view path, uint64_t line_number,
                          QuoteField field);

#endif  // KESTROVA_COMMON_TEXTS_H_
