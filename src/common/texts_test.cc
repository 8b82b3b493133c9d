#include "common/texts.h"

#include <gtest/gtest.h>

struct ShownCase {
  // std::string rather than const char*, since some rows hold a NUL byte that would end a C
  // string.
  std::string in;
  std::string out;
};

TEST(Utf8FromWindows1252, ConvertsEveryHighByte) {
  const ShownCase cases[] = {
      {"trait\xE9s", "trait\xC3\xA9s"},
      {"r\xE9"
       "cup\xE9"
       "r\xE9s",
       "r\xC3\xA9"
       "cup\xC3\xA9"
       "r\xC3\xA9s"},
      {"\x80 \x9F \xA0 \xFF", "\xE2\x82\xAC \xC5\xB8 \xC2\xA0 \xC3\xBF"},
      {"\x81", "\xEF\xBF\xBD"},  // unused in Windows-1252
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"plain ASCII\n", "plain ASCII\n"},
  };
  for (const ShownCase& c : cases) {
    EXPECT_EQ(c.out, utf8_from_windows_1252(c.in)) << c.in;
  }
}

TEST(WithoutControlCharacters, ShowsControlsAsQuestionMarks) {
  const ShownCase latin[] = {
      {"20150822.txt", "20150822.txt"},
      {"\x1B]0;owned\x07\x1B[2J.txt", "?]0;owned??[2J.txt"},
      {"a\tb\rc\nd\x7F", "a?b?c?d?"},
      {std::string("\0x", 2), "?x"},
      {"\xE9t\xE9 \xA0\xFF", "\xE9t\xE9 \xA0\xFF"},  // characters
      // The C1 controls as bytes: CSI, OSC ... ST, and the range's ends.
      {"\x9B"
       "2J",
       "?2J"},
      {"\x9D"
       "0;TITLE\x9C",
       "?0;TITLE?"},
      {"\x80\x9F\x7F\xA0", "???\xA0"},
      // UTF-8 read byte by byte: its C1-range bytes are controls too.
      {"\xC2\x9D", "\xC2?"},
      {"\xE2\x82\xAC", "\xE2?\xAC"},
  };
  for (const ShownCase& c : latin) {
    EXPECT_EQ(c.out, without_control_characters(c.in, false)) << c.in;
  }
  const ShownCase utf8[] = {
      {"\xC2\x9B"
       "2J",
       "?2J"},  // CSI as a UTF-8 C1 control
      {"\xC2\x80\xC2\x9F", "??"},
      {"\xC2\xA0\xC3\xA9", "\xC2\xA0\xC3\xA9"},  // characters, no controls
      {"\xC2", "\xC2"},
      {"\x1B\xC2\x85x", "??x"},
      // Characters whose continuation bytes lie in 0x80 to 0x9F.
      {"\xE2\x82\xAC \xC3\x9D \xE2\x80\x9C",
       "\xE2\x82\xAC \xC3\x9D \xE2\x80\x9C"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xED\xA0\x80", "\xED\xA0\x80"},  // a lone surrogate, as Windows
      // Stray bytes of the range, outside any character: controls.
      {"\x9D"
       "0;T\x9C",
       "?0;T?"},
      {"\xC3\x9D\x9D", "\xC3\x9D?"},
      {"\xE2\x82", "\xE2?"},            // a character cut short
      {"\xC0\x9B", "\xC0?"},            // an overlong form of U+001B
      {"\xE0\x82\x9B", "\xE0??"},       // and of U+009B
      {"\xF4\x90\x80\x80", "\xF4???"},  // past U+10FFFF
      {"\xA9\xFF", "\xA9\xFF"},         // stray, but no control
  };
  for (const ShownCase& c : utf8) {
    EXPECT_EQ(c.out, without_control_characters(c.in, true)) << c.in;
  }
}

struct SummaryCase {
  const char* what;
  RunSummary summary;
  const char* shown;  // Windows-1252
};

static RunSummary summary_of(const char* code, bool textual, uint64_t records,
                             uint64_t listed, uint64_t incoherent,
                             RunEnd end = RunEnd::all_handled,
                             const char* stopped_at = "") {
  RunSummary summary;
  summary.code = plain_name(code);
  summary.code_file_name = plain_name(std::string(code) + ".CSV");
  summary.textual_code = textual;
  summary.records = records;
  summary.listed = listed;
  summary.incoherent = incoherent;
  summary.end = end;
  summary.stopped_at = plain_name(stopped_at);
  return summary;
}

TEST(RunSummaryText, SaysWhatTheCodeFileHoldsAndWhyItHoldsNothing) {
  const SummaryCase cases[] = {
      {"records", summary_of("410787", false, 19, 20, 1),
       "\nLe fichier '410787.CSV' contient 19 enregistrements."},
      {"one record", summary_of("410787", false, 1, 1, 0),
       "\nLe fichier '410787.CSV' contient 1 enregistrement."},
      {"a numeric code in no file", summary_of("41078", false, 0, 20, 0),
       "\nLe fichier '41078.CSV' ne contient aucun enregistrement."
       "\nLe code '41078' n'est dans aucun fichier trait\xE9."},
      {"a textual code in no file", summary_of("fr98gq05w0wa", true, 0, 20, 0),
       "\nLe fichier 'fr98gq05w0wa.CSV' ne contient aucun enregistrement."
       "\nLe code 'fr98gq05w0wa' n'est dans aucun fichier trait\xE9."
       "\nCe code est compar\xE9 tel qu'il est \xE9"
       "crit, majuscules et minuscules comprises."},
      {"no daily file listed", summary_of("FR00AB12CD34", true, 0, 0, 0),
       "\nLe fichier 'FR00AB12CD34.CSV' ne contient aucun enregistrement."
       "\nAucun fichier quotidien n'a \xE9t\xE9 list\xE9 : aucun nom ne "
       "commence par un nombre positif."},
      {"every line incoherent", summary_of("410787", false, 0, 3, 2),
       "\nLe fichier '410787.CSV' ne contient aucun enregistrement."
       "\nChaque ligne du code '410787' a un champ incoh\xE9rent."},
      {"ended at a folder",
       summary_of("410787", false, 5, 20, 0, RunEnd::folder, "cours/2015"),
       "\nLe fichier '410787.CSV' contient 5 enregistrements."
       "\nLe traitement s'est arr\xEAt\xE9 \xE0 'cours/2015' : c'est un "
       "r\xE9pertoire."},
      {"ended at the first file, not opened",
       summary_of("410787", false, 0, 20, 0, RunEnd::not_opened, "a.txt"),
       "\nLe fichier '410787.CSV' ne contient aucun enregistrement."
       "\nLe traitement s'est arr\xEAt\xE9 \xE0 'a.txt' : ouverture "
       "impossible."},
      {"a read failed",
       summary_of("410787", false, 2, 20, 0, RunEnd::not_read, "a.txt"),
       "\nLe fichier '410787.CSV' contient 2 enregistrements."
       "\nLe traitement s'est arr\xEAt\xE9 \xE0 'a.txt' : lecture "
       "impossible."},
  };
  for (const SummaryCase& c : cases) {
    EXPECT_EQ(c.shown, run_summary_text(c.summary, false)) << c.what;
    EXPECT_EQ(utf8_from_windows_1252(c.shown),
              run_summary_text(c.summary, true))
        << c.what;
  }
}

// The summary's other facts, set on summary_of's.
static RunSummary never_looked_for(RunSummary summary) {
  summary.never_looked_for = true;
  return summary;
}

static RunSummary guessed(RunSummary summary, SeparatorGuess guess,
                          uint64_t unseparated = 0) {
  summary.separators = guess;
  summary.unseparated = unseparated;
  return summary;
}

static RunSummary undated(RunSummary summary, uint64_t count,
                          const char* first) {
  summary.undated = count;
  summary.first_undated = plain_name(first);
  return summary;
}

static RunSummary failed_with(RunSummary summary, DailyFileFailure failure) {
  summary.failure = failure;
  return summary;
}

static RunSummary folder_mask(RunSummary summary, const char* mask,
                              const char* suggested) {
  summary.folder_mask = plain_name(mask);
  summary.suggested_mask = plain_name(suggested);
  return summary;
}

TEST(RunSummaryText, NamesTheCauseAndWordsItsGuessesAsGuesses) {
  const char* kNone =
      "\nLe fichier '410787.CSV' ne contient aucun "
      "enregistrement.";
  const char* kNoneIsin =
      "\nLe fichier 'FR00AB12CD34.CSV' ne contient aucun "
      "enregistrement.";
  const char* kOther =
      " : les fichiers quotidiens semblent s\xE9parer leurs champs par un "
      "autre caract\xE8re que ceux que kestrova lit (TAB et ';').";
  struct Case {
    const char* what;
    RunSummary summary;
    std::string shown;  // Windows-1252
  };
  const Case cases[] = {
      {"the code -1", never_looked_for(summary_of("-1", false, 0, 3, 0)),
       "\nLe fichier '-1.CSV' ne contient aucun enregistrement."
       "\nLa valeur -1 du code '-1' n'est jamais cherch\xE9"
       "e : aucune ligne des fichiers quotidiens n'est lue."},
      {"-1 and nothing listed: nothing listed",
       never_looked_for(summary_of("-1", false, 0, 0, 0)),
       "\nLe fichier '-1.CSV' ne contient aucun enregistrement."
       "\nAucun fichier quotidien n'a \xE9t\xE9 list\xE9 : aucun nom ne "
       "commence par un nombre positif."},
      {"no separator in any line",
       guessed(summary_of("FR00AB12CD34", true, 0, 3, 0),
               SeparatorGuess::no_separator),
       std::string(kNoneIsin) +
           "\nAucune ligne lue ne contient de TAB ni de ';'" + kOther},
      {"the code's lines, incoherent, without separators",
       guessed(summary_of("410787", false, 0, 3, 2),
               SeparatorGuess::unseparated_lines, 2),
       std::string(kNone) +
           "\nLes lignes du code '410787' ne contiennent ni TAB ni ';'" +
           kOther},
      {"the code inside other text",
       guessed(summary_of("FR00AB12CD34", true, 0, 3, 0),
               SeparatorGuess::code_inside_text),
       std::string(kNoneIsin) +
           "\nLe code 'FR00AB12CD34' figure dans des lignes, mais jamais "
           "comme premier champ" +
           kOther},
      {"a guess only where no record",
       guessed(summary_of("410787", false, 2, 3, 0),
               SeparatorGuess::no_separator),
       "\nLe fichier '410787.CSV' contient 2 enregistrements."},
      {"one undated record",
       undated(summary_of("410787", false, 1, 1, 0), 1, "c/2015-01-05.txt"),
       "\nLe fichier '410787.CSV' contient 1 enregistrement."
       "\n1 enregistrement est dat\xE9 ??.??.???? : le nom de son fichier, "
       "'c/2015-01-05.txt', ne commence pas par une date AAAAMMJJ."},
      {"undated records before an early end",
       undated(summary_of("410787", false, 3, 5, 0, RunEnd::not_read,
                          "2015-01-08.txt"),
               2, "2015-01-05.txt"),
       "\nLe fichier '410787.CSV' contient 3 enregistrements."
       "\nLe traitement s'est arr\xEAt\xE9 \xE0 '2015-01-08.txt' : lecture "
       "impossible."
       "\n2 enregistrements sont dat\xE9s ??.??.???? : le nom de leur "
       "fichier, comme '2015-01-05.txt', ne commence pas par une date "
       "AAAAMMJJ."},
      {"permission refused",
       failed_with(
           summary_of("410787", false, 1, 3, 0, RunEnd::not_opened, "b.txt"),
           DailyFileFailure::denied),
       "\nLe fichier '410787.CSV' contient 1 enregistrement."
       "\nLe traitement s'est arr\xEAt\xE9 \xE0 'b.txt' : ouverture "
       "impossible (permission refus\xE9"
       "e)."},
      {"no such file",
       failed_with(
           summary_of("410787", false, 1, 3, 0, RunEnd::not_opened, "b.txt"),
           DailyFileFailure::missing),
       "\nLe fichier '410787.CSV' contient 1 enregistrement."
       "\nLe traitement s'est arr\xEAt\xE9 \xE0 'b.txt' : ouverture "
       "impossible (fichier introuvable)."},
      {"a link to nowhere",
       failed_with(
           summary_of("410787", false, 1, 3, 0, RunEnd::not_opened, "b.txt"),
           DailyFileFailure::link_to_nowhere),
       "\nLe fichier '410787.CSV' contient 1 enregistrement."
       "\nLe traitement s'est arr\xEAt\xE9 \xE0 'b.txt' : ouverture "
       "impossible (lien vers un fichier introuvable)."},
      {"an I/O error",
       failed_with(
           summary_of("410787", false, 1, 3, 0, RunEnd::not_read, "b.txt"),
           DailyFileFailure::device_error),
       "\nLe fichier '410787.CSV' contient 1 enregistrement."
       "\nLe traitement s'est arr\xEAt\xE9 \xE0 'b.txt' : lecture "
       "impossible (erreur d'entr\xE9"
       "e-sortie)."},
      {"a folder is a folder, whatever its open met",
       failed_with(summary_of("410787", false, 1, 3, 0, RunEnd::folder, "2015"),
                   DailyFileFailure::denied),
       "\nLe fichier '410787.CSV' contient 1 enregistrement."
       "\nLe traitement s'est arr\xEAt\xE9 \xE0 '2015' : c'est un "
       "r\xE9pertoire."},
      {"a folder as the mask",
       folder_mask(summary_of("410787", false, 0, 0, 0), "cours",
                   "cours/*.txt"),
       std::string(kNone) +
           "\nAucun fichier quotidien n'a \xE9t\xE9 list\xE9 : aucun nom ne "
           "commence par un nombre positif."
           "\nLe masque 'cours' est un r\xE9pertoire : pour lire ses "
           "fichiers, donnez un motif, par exemple 'cours/*.txt'."},
      {"a folder named as a day as the mask",
       folder_mask(
           summary_of("410787", false, 0, 1, 0, RunEnd::folder, "d\\2015"),
           "d\\2015", "d\\2015\\*.txt"),
       std::string(kNone) +
           "\nLe traitement s'est arr\xEAt\xE9 \xE0 'd\\2015' : c'est un "
           "r\xE9pertoire."
           "\nLe masque 'd\\2015' est un r\xE9pertoire : pour lire ses "
           "fichiers, donnez un motif, par exemple 'd\\2015\\*.txt'."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.shown, run_summary_text(c.summary, false)) << c.what;
    EXPECT_EQ(utf8_from_windows_1252(c.shown),
              run_summary_text(c.summary, true))
        << c.what;
  }
}

TEST(RunSummaryText, ShowsNamesWithoutTheirControlCharacters) {
  RunSummary summary =
      summary_of("\x1B[2J", true, 0, 1, 0, RunEnd::folder, "\xE9t\xE9\r");
  // Names in their own bytes: no conversion from Windows-1252.
  EXPECT_EQ(
      "\nLe fichier '?[2J.CSV' ne contient aucun enregistrement."
      "\nLe traitement s'est arr\xC3\xAAt\xC3\xA9 \xC3\xA0 '\xE9t\xE9?' : "
      "c'est un r\xC3\xA9pertoire.",
      run_summary_text(summary, true));
}

struct FieldMessageCase {
  const char* what;
  ConsoleMode mode;
  std::string path;
  std::string complaint;
  std::string shown;
};

// The fixed parts of a field message are converted as every other fixed
// text, so a complaint may hold any Windows-1252 character; the path is
// data, never converted.
TEST(IncoherentFieldText, ConvertsTheFixedPartsOnlyOnAUtf8Terminal) {
  const std::string accented = " : cours le plus bas sup\xE9rieur.";
  const FieldMessageCase cases[] = {
      {"redirected",
       {false, false, false},
       "d\xE9/1.txt",
       accented,
       "Fichier 'd\xE9/1.txt', Ligne 7 : cours le plus bas sup\xE9rieur.\n"},
      {"Latin terminal",
       {true, false, false},
       "d\xE9/1.txt",
       accented,
       "Fichier 'd\xE9/1.txt', Ligne 7 : cours le plus bas sup\xE9rieur.\n"},
      {"UTF-8 terminal",
       {true, true, false},
       "d\xC3\xA9/1.txt",
       accented,
       "Fichier 'd\xC3\xA9/1.txt', Ligne 7 : cours le plus bas "
       "sup\xC3\xA9rieur.\n"},
      {"shared UTF-8 terminal",
       {true, true, true},
       "1\x1B.txt",
       accented,
       "\nFichier '1?.txt', Ligne 7 : cours le plus bas sup\xC3\xA9rieur."},
  };
  for (const FieldMessageCase& c : cases) {
    EXPECT_EQ(c.shown,
              incoherent_field_text(plain_name(c.path), 7, c.complaint, c.mode))
        << c.what;
  }
}

// Every check has a text, and each one shows on a UTF-8 terminal as its
// Windows-1252 bytes converted.
TEST(IncoherentFieldText, EveryCheckHasAComplaint) {
  for (size_t i = 0; i < kFailedCheckCount; ++i) {
    ASSERT_NE(nullptr, kCheckComplaints[i]) << i;
    std::string complaint = kCheckComplaints[i];
    EXPECT_EQ(0u, complaint.rfind(" : ", 0)) << complaint;
    EXPECT_EQ('.', complaint.back()) << complaint;
    std::string redirected =
        incoherent_field_text(plain_name("1.txt"), 2, complaint, ConsoleMode{});
    EXPECT_EQ("Fichier '1.txt', Ligne 2" + complaint + "\n", redirected);
    EXPECT_EQ(utf8_from_windows_1252(redirected),
              incoherent_field_text(plain_name("1.txt"), 2, complaint,
                                    ConsoleMode{true, true, false}));
  }
}
