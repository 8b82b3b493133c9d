#include "common/texts.h"

#include <cstdio>
#include <string>

#include "kestrova_version.h"

// Six lines of 69 characters each. Line 4 is an asterisk, 19 spaces, the
// address of the site that publishes the daily files, and spaces up to the
// closing asterisk in column 69. Line 5 carries the version of the build.
static const char kBannerTop[] =
    "*********************************************************************\n"
    "*      Utilitaire d'extraction de cours pour une valeur donnee      *\n"
    "*           Traite les fichiers recuperes sur :                     *\n"
    "*                   http://www.korvennik.fr                         *\n";
static const char kBannerVersion[] =
    "*                  Version " KESTROVA_VERSION " - 22.08.2015";
static const char kBannerBottom[] =
    "*********************************************************************\n";
const size_t kBannerWidth = 69;  // characters before each line feed

static const char kUsage[] =
    "\n  Usage :"
    "\n    kestrova <Code Sicovam ou ISIN> <Masque de fichiers a traiter> [-?]"
    "\n      avec :"
    "\n    Code Sicovam ou ISIN = code sicovam pour lequel on souhaite "
    "reconstituer un"
    "\n                           fichier de cours."
    "\n    Fichiers de cours quotidiens .txt r\xE9" "cup\xE9" "r\xE9" "s sur "
    "'Korvennik'."
    "\n      -? affiche cette aide."
    "\n";

static void put(FILE* stream, std::string_view bytes) {
  fwrite(bytes.data(), 1, bytes.size(), stream);
}

static void put_out(std::string_view bytes) { put(stdout, bytes); }

void print_banner() {
  std::string version_line = kBannerVersion;
  if (version_line.size() < kBannerWidth - 1)
    version_line.resize(kBannerWidth - 1, ' ');
  version_line += "*\n";
  put_out(kBannerTop);
  put_out(version_line);
  put_out(kBannerBottom);
}

void print_usage() { put_out(kUsage); }

void say_unknown_option(std::string_view option) {
  put_out("Option '");
  put_out(option);
  put_out("' inconnue!\n");
}

void say_nothing_to_handle() { put_out("Il n'y a aucun fichier a traiter!!!"); }

void say_code_file_not_created(std::string_view code_file_name) {
  put_out("\nErreur cr\xE9" "ation fichier '");
  put_out(code_file_name);
  put_out("'.");
}

void say_code_file_not_written(std::string_view code_file_name) {
  put_out("\nErreur \xE9" "criture fichier '");
  put_out(code_file_name);
  put_out("'.");
}

void say_list_heading() { put_out("\nFichiers trait\xE9s :"); }

void say_handled_name(std::string_view name) {
  put_out("\n  ");
  put_out(name);
}

void say_handled_count(uint64_t count) {
  put_out("\n");
  put_out(std::to_string(count));
  put_out(" fichiers trait\xE9s.");
}

void say_entry_passed_over(std::string_view name) {
  put_out("Fichiers '");
  put_out(name);
  put_out("' ignor\xE9.\n");
}

void say_daily_file_not_opened(std::string_view path) {
  put_out("\nErreur ouverture fichier '");
  put_out(path);
  put_out("'");
}

void say_daily_file_not_read(std::string_view path) {
  put_out("\nErreur lecture fichier '");
  put_out(path);
  put_out("'");
}

void say_folder_not_read(std::string_view folder) {
  put_out("\nErreur lecture r\xE9pertoire '");
  put_out(folder);
  put_out("'");
}

static const char* field_complaint(QuoteField field) {
  switch (field) {
    case QuoteField::opening:
      return " : cours d'ouverture incoherent.\n";
    case QuoteField::highest:
      return " : cours le plus haut incoherent.\n";
    case QuoteField::lowest:
      return " : cours le plus bas incoherent.\n";
    case QuoteField::closing:
      return " : cours de cloture incoherent.\n";
    case QuoteField::volume:
      return " : volume incoherent.\n";
  }
  return "";
}

void say_incoherent_field(std::string_view path, uint64_t line_number,
                          QuoteField field) {
  fflush(stdout);
  std::string message = "Fichier '";
  message += path;
  message += "', Ligne ";
  message += std::to_string(line_number);
  message += field_complaint(field);
  put(stderr, message);
  // The Windows C runtime buffers standard error too when it is a pipe or
  // a file, which would move every message to the end of a shared log.
  fflush(stderr);
}
