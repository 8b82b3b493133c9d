#include "common/texts.h"

#include <string>

#include "common/buffered_writer.h"
#include "common/name_spelling.h"
#include "common/utf8.h"
#include "kestrova_version.h"
#include "os/platform_console.h"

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
    "\n    Fichiers de cours quotidiens .txt r\xE9"
    "cup\xE9"
    "r\xE9"
    "s sur "
    "'Korvennik'."
    "\n      -? affiche cette aide."
    "\n";

// The console's calls and how its two streams show text, set by
// start_console before any output, on the main thread, which alone writes
// to the console.
static ConsoleCalls console = {};
static ConsoleMode output_mode;
static ConsoleMode error_mode;
// Standard output when redirected: one large buffer, so that the names of
// a long list leave in a few large writes, not one write per name.
static BufferedWriter output_buffer;
const size_t kConsoleBufferSize = 64 * 1024;

static bool write_output(void*, const char* bytes, size_t size) {
  return console.write(console.context, ConsoleStream::output, bytes, size);
}

void start_console(const ConsoleCalls& calls) {
  console = calls;
  // Each fact asked once: the locale only where a stream is a terminal.
  bool output_terminal =
      console.is_terminal(console.context, ConsoleStream::output);
  bool error_terminal =
      console.is_terminal(console.context, ConsoleStream::error);
  bool utf8 = (output_terminal || error_terminal) &&
              console.terminal_takes_utf8(console.context);
  bool shared = console.streams_share_terminal(console.context);
  output_mode = ConsoleMode{output_terminal, output_terminal && utf8, shared};
  error_mode = ConsoleMode{error_terminal, error_terminal && utf8, shared};
  start_buffered_writer(&output_buffer, write_output, nullptr,
                        kConsoleBufferSize);
}

static const ConsoleMode& console_mode(ConsoleStream stream) {
  return stream == ConsoleStream::error ? error_mode : output_mode;
}

// A failed console write loses its bytes, and the run goes on: later
// texts are written again.
static void forget_failed_output() {
  output_buffer.failed = false;
  output_buffer.used = 0;
}

void flush_console_output() {
  flush_buffered(&output_buffer);
  forget_failed_output();
}

// A terminal gets each text at once, so that a message shows before the
// run goes on to a daily file that may be slow to read; standard error
// too, so that a message in pieces is never split by another program's
// output on a shared terminal or log.
static void put(ConsoleStream stream, std::string_view bytes) {
  if (bytes.empty()) return;
  if (console_mode(stream).terminal) {
    console.write_to_terminal(console.context, stream, bytes);
  } else if (stream == ConsoleStream::output) {
    write_buffered(&output_buffer, bytes.data(), bytes.size());
    if (output_buffer.failed) forget_failed_output();
  } else {
    console.write(console.context, stream, bytes.data(), bytes.size());
  }
}

// A fixed text of this file, Windows-1252.
static void put_text(ConsoleStream stream, std::string_view text) {
  if (console_mode(stream).utf8) {
    put(stream, utf8_from_windows_1252(text));
  } else {
    put(stream, text);
  }
}

// A name, a path or any text that came from outside: redirected, its
// bytes; on a terminal, the OS's spelling.
static std::string shown_data(const ConsoleMode& mode,
                              const SpelledName& data) {
  if (!mode.terminal) return data.bytes;
  return without_control_characters(os_spelling(data), mode.utf8);
}

static void put_data(ConsoleStream stream, const SpelledName& data) {
  put(stream, shown_data(console_mode(stream), data));
}

static void put_out(std::string_view text) {
  put_text(ConsoleStream::output, text);
}

static void put_out_data(const SpelledName& data) {
  put_data(ConsoleStream::output, data);
}

// Windows-1252 0x80 to 0x9F, where it departs from Latin-1; 0 where it has
// no character.
static const uint16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

std::string utf8_from_windows_1252(std::string_view text) {
  std::string utf8;
  utf8.reserve(text.size() + 8);
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    uint32_t code = byte;
    if (byte >= 0x80 && byte < 0xA0) code = kWindows1252High[byte - 0x80];
    if (code == 0 && byte != 0) code = 0xFFFD;  // no such character
    append_utf8(code, &utf8);
  }
  return utf8;
}

// The length of the UTF-8 sequence that starts data[at], 0 if none does
// (a stray continuation byte, a lead without its continuations, an
// overlong form or a value past U+10FFFF). A surrogate's form counts, as a
// Windows name that holds a lone one comes so.
static size_t utf8_sequence_size(std::string_view data, size_t at) {
  unsigned char lead = static_cast<unsigned char>(data[at]);
  size_t size = lead >= 0xC2 && lead <= 0xDF   ? 2
                : lead >= 0xE0 && lead <= 0xEF ? 3
                : lead >= 0xF0 && lead <= 0xF4 ? 4
                                               : 0;
  if (size == 0 || data.size() - at < size) return 0;
  for (size_t i = 1; i < size; ++i) {
    unsigned char next = static_cast<unsigned char>(data[at + i]);
    if (next < 0x80 || next > 0xBF) return 0;
  }
  unsigned char second = static_cast<unsigned char>(data[at + 1]);
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xF0 && second < 0x90) ||
      (lead == 0xF4 && second > 0x8F))
    return 0;
  return size;
}

// The C1 controls are 0x80 to 0x9F: as bytes where the terminal takes one
// byte a character (C, Latin-1), as U+0080 to U+009F (C2 80 to C2 9F) where
// it takes UTF-8, and there a stray byte of that range too, which some
// terminals read as Latin-1. A sequence is copied or shown as one '?'
// whole, so a continuation byte of a character (C3 A9, E2 82 AC) stays.
std::string without_control_characters(std::string_view data, bool utf8) {
  std::string shown;
  shown.reserve(data.size());
  for (size_t at = 0; at < data.size();) {
    unsigned char byte = static_cast<unsigned char>(data[at]);
    size_t size = utf8 && byte >= 0x80 ? utf8_sequence_size(data, at) : 1;
    bool control = byte < 0x20 || byte == 0x7F;
    if (size == 0) {
      size = 1;
      control = byte <= 0x9F;  // a stray byte, 0x80 and up
    } else if (size == 1) {
      control = control || (byte >= 0x80 && byte <= 0x9F);
    } else {
      control =
          byte == 0xC2 && static_cast<unsigned char>(data[at + 1]) <= 0x9F;
    }
    if (control) {
      shown += '?';
    } else {
      shown.append(data.substr(at, size));
    }
    at += size;
  }
  return shown;
}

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

// A message of a fixed text, the outside text that it names, and a fixed
// text again.
static void say_about(std::string_view before, const SpelledName& data,
                      std::string_view after) {
  put_out(before);
  put_out_data(data);
  put_out(after);
}

void say_unknown_option(const SpelledName& option) {
  say_about("Option '", option, "' inconnue!\n");
}

void say_nothing_to_handle() { put_out("Il n'y a aucun fichier a traiter!!!"); }

void say_code_file_not_created(const SpelledName& code_file_name) {
  say_about(
      "\nErreur cr\xE9"
      "ation fichier '",
      code_file_name, "'.");
}

void say_code_file_not_written(const SpelledName& code_file_name) {
  say_about(
      "\nErreur \xE9"
      "criture fichier '",
      code_file_name, "'.");
}

void say_want_of_memory() {
  put_out(
      "\nErreur m\xE9"
      "moire : le fichier du code reste tel qu'il \xE9tait.");
}

void say_list_heading() { put_out("\nFichiers trait\xE9s :"); }

void say_handled_name(const SpelledName& name) { say_about("\n  ", name, ""); }

void say_handled_count(uint64_t count) {
  put_out("\n");
  put_out(std::to_string(count));
  put_out(" fichiers trait\xE9s.");
}

void say_entry_passed_over(const SpelledName& name) {
  say_about("Fichiers '", name, "' ignor\xE9.\n");
}

void say_daily_file_not_opened(const SpelledName& path) {
  say_about("\nErreur ouverture fichier '", path, "'");
}

void say_daily_file_not_read(const SpelledName& path) {
  say_about("\nErreur lecture fichier '", path, "'");
}

void say_folder_not_read(const SpelledName& folder) {
  say_about("\nErreur lecture r\xE9pertoire '", folder, "'");
}

const char* const kCheckComplaints[kFailedCheckCount] = {
    " : cours d'ouverture incoherent.", " : cours le plus haut incoherent.",
    " : cours le plus bas incoherent.", " : cours de cloture incoherent.",
    " : volume incoherent."};

// A fixed text as a stream in `mode` shows it.
static std::string shown_text(const ConsoleMode& mode, std::string_view text) {
  if (mode.utf8) return utf8_from_windows_1252(text);
  return std::string(text);
}

std::string incoherent_field_text(const SpelledName& path, uint64_t line_number,
                                  std::string_view complaint,
                                  const ConsoleMode& mode) {
  // On the terminal of both streams the cursor stands after a name, and
  // whatever comes next (a name, the count, a failure, the run's last line
  // feed) starts with a line feed: that one ends the message's line.
  std::string message =
      shown_text(mode, mode.shared ? "\nFichier '" : "Fichier '");
  message += shown_data(mode, path);
  message += shown_text(mode, "', Ligne ");
  message += std::to_string(line_number);
  message += shown_text(mode, complaint);
  if (!mode.shared) message += '\n';
  return message;
}

void say_incoherent_field(const SpelledName& path, uint64_t line_number,
                          FailedCheck check) {
  flush_console_output();
  // One write, as put writes standard error.
  put(ConsoleStream::error,
      incoherent_field_text(path, line_number,
                            kCheckComplaints[static_cast<size_t>(check)],
                            console_mode(ConsoleStream::error)));
}

static const char* stop_reason(RunEnd end) {
  switch (end) {
    case RunEnd::all_handled:
      return "";
    case RunEnd::folder:
      return "' : c'est un r\xE9pertoire";
    case RunEnd::not_opened:
      return "' : ouverture impossible";
    case RunEnd::not_read:
      return "' : lecture impossible";
  }
  return "";
}

// The system's reason, in words, after an open or a read that failed.
static const char* failure_words(DailyFileFailure failure) {
  switch (failure) {
    case DailyFileFailure::unknown:
      return "";
    case DailyFileFailure::denied:
      return " (permission refus\xE9"
             "e)";
    case DailyFileFailure::missing:
      return " (fichier introuvable)";
    case DailyFileFailure::link_to_nowhere:
      return " (lien vers un fichier introuvable)";
    case DailyFileFailure::device_error:
      return " (erreur d'entr\xE9"
             "e-sortie)";
  }
  return "";
}

// What the guesses about separators say of them.
static const char kOtherSeparators[] =
    " : les fichiers quotidiens semblent s\xE9parer leurs champs par un "
    "autre caract\xE8re que ceux que kestrova lit (TAB et ';').";

// Why the run stopped, or why the code file holds no record, where either
// is told: add_text adds a fixed text, add_data a name or a code.
template <typename AddText, typename AddData>
static void add_stop_or_emptiness(const RunSummary& summary, AddText add_text,
                                  AddData add_data) {
  if (summary.end != RunEnd::all_handled) {
    add_text("\nLe traitement s'est arr\xEAt\xE9 \xE0 '");
    add_data(summary.stopped_at);
    add_text(stop_reason(summary.end));
    if (summary.end != RunEnd::folder) add_text(failure_words(summary.failure));
    add_text(".");
  } else if (summary.records == 0 && summary.listed == 0) {
    add_text(
        "\nAucun fichier quotidien n'a \xE9t\xE9 list\xE9 : aucun nom ne "
        "commence par un nombre positif.");
  } else if (summary.records == 0 && summary.never_looked_for) {
    add_text("\nLa valeur -1 du code '");
    add_data(summary.code);
    add_text(
        "' n'est jamais cherch\xE9"
        "e : aucune ligne des fichiers quotidiens "
        "n'est lue.");
  } else if (summary.records == 0 &&
             summary.separators == SeparatorGuess::no_separator) {
    add_text("\nAucune ligne lue ne contient de TAB ni de ';'");
    add_text(kOtherSeparators);
  } else if (summary.records == 0 &&
             summary.separators == SeparatorGuess::unseparated_lines) {
    add_text("\nLes lignes du code '");
    add_data(summary.code);
    add_text("' ne contiennent ni TAB ni ';'");
    add_text(kOtherSeparators);
  } else if (summary.records == 0 &&
             summary.separators == SeparatorGuess::code_inside_text) {
    add_text("\nLe code '");
    add_data(summary.code);
    add_text("' figure dans des lignes, mais jamais comme premier champ");
    add_text(kOtherSeparators);
  } else if (summary.records == 0 && summary.incoherent > 0) {
    add_text("\nChaque ligne du code '");
    add_data(summary.code);
    add_text("' a un champ incoh\xE9rent.");
  } else if (summary.records == 0) {
    add_text("\nLe code '");
    add_data(summary.code);
    add_text("' n'est dans aucun fichier trait\xE9.");
    if (summary.textual_code) {
      add_text(
          "\nCe code est compar\xE9 tel qu'il est \xE9"
          "crit, majuscules et minuscules comprises.");
    }
  }
}

std::string run_summary_text(const RunSummary& summary, bool utf8) {
  ConsoleMode mode;
  mode.terminal = true;
  mode.utf8 = utf8;
  std::string shown;
  auto add_text = [&](std::string_view fixed) {
    shown += utf8 ? utf8_from_windows_1252(fixed) : std::string(fixed);
  };
  auto add_data = [&](const SpelledName& data) {
    shown += shown_data(mode, data);
  };
  add_text("\nLe fichier '");
  add_data(summary.code_file_name);
  if (summary.records == 0) {
    add_text("' ne contient aucun enregistrement.");
  } else {
    add_text("' contient ");
    add_text(std::to_string(summary.records));
    add_text(summary.records == 1 ? " enregistrement." : " enregistrements.");
  }
  bool mask_is_folder = !summary.folder_mask.bytes.empty();
  add_stop_or_emptiness(summary, add_text, add_data);
  // Said where the run ended at the folder that the mask names, or listed
  // nothing of it: its entry passed over as no day.
  if (mask_is_folder &&
      (summary.end == RunEnd::folder ||
       (summary.end == RunEnd::all_handled && summary.listed == 0))) {
    add_text("\nLe masque '");
    add_data(summary.folder_mask);
    add_text(
        "' est un r\xE9pertoire : pour lire ses fichiers, donnez un motif, "
        "par exemple '");
    add_data(summary.suggested_mask);
    add_text("'.");
  }
  if (summary.undated > 0) {
    add_text("\n");
    add_text(std::to_string(summary.undated));
    add_text(summary.undated == 1
                 ? " enregistrement est dat\xE9 ??.??.???? : le nom de son "
                   "fichier, '"
                 : " enregistrements sont dat\xE9s ??.??.???? : le nom de "
                   "leur fichier, comme '");
    add_data(summary.first_undated);
    add_text("', ne commence pas par une date AAAAMMJJ.");
  }
  return shown;
}

bool run_summary_shown() {
  return console_mode(ConsoleStream::output).terminal;
}

void say_run_summary(const RunSummary& summary) {
  const ConsoleMode& mode = console_mode(ConsoleStream::output);
  if (!mode.terminal) return;
  put(ConsoleStream::output, run_summary_text(summary, mode.utf8));
}

void end_terminal_line() {
  if (console_mode(ConsoleStream::output).terminal) put_out("\n");
}
