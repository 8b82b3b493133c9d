// Writes "20 fichiers trait\xE9s." and a line feed, as Windows-1252 bytes,
// to standard output with WriteFile: a program that leaves the console to
// decode its bytes with the output code page, as console_cells must show.
#include <windows.h>

int main() {
  static const char kText[] = "20 fichiers trait\xE9s.\n";
  DWORD written = 0;
  return WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), kText, sizeof kText - 1,
                   &written, nullptr)
             ? 0
             : 1;
}
