// Reads kestrova.exe's resources back as Windows shows them: the version
// block through GetFileVersionInfo, as Explorer's Properties and
// PowerShell's Get-Item read it, and the manifest that the loader reads.
// Usage: kestrova_resource_tests PATH_OF_KESTROVA_EXE [gtest options]
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

// Checks the version block and the manifest inside an executable that is read as data and never
// started. main stores the path here before RUN_ALL_TESTS, and the tests only read it. Each
// version test loads its own copy of the block and queries it in place, while the manifest test
// maps the file and searches the manifest's text. The expected values come from the KESTROVA_TEST_
// macros.
static std::wstring program_path;

static std::wstring widen(const char* text) {
  // A length of -1 makes the count include the terminating NUL: "abc" gives 4, and pop_back leaves
  // 3 characters. If the conversion fails the count is 0, so the string starts with one character
  // and ends empty.
  int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  std::wstring wide(length > 0 ? length : 1, L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], length);
  wide.pop_back();  // the terminating NUL
  return wide;
}

// The program's version block, empty when it has none.
static std::vector<char> read_version_block() {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(program_path.c_str(), &ignored);
  std::vector<char> block(size);
  // A failed read must clear the vector: it already holds size zero bytes, which would pass the
  // callers' check for an empty block.
  if (size == 0 ||
      !GetFileVersionInfoW(program_path.c_str(), 0, size, block.data()))
    block.clear();
  return block;
}

// One value of the block's US English, UTF-16 string table.
static std::wstring version_string(const std::vector<char>& block,
                                   const wchar_t* name) {
  // The key joins the language and the code page in hexadecimal: 0409, then 04B0, which is 1200,
  // the same pair that the Translation value must hold.
  std::wstring key = L"\\StringFileInfo\\040904B0\\";
  key += name;
  void* value = nullptr;
  UINT length = 0;
  // The value found points into the block, so it is copied out on return. A missing or empty
  // string gives a marker that shows up in the failed comparison.
  if (!VerQueryValueW(block.data(), key.c_str(), &value, &length) ||
      length == 0)
    return L"<none>";
  return std::wstring(static_cast<const wchar_t*>(value));
}

TEST(VersionResource, NumbersAreTheProjectVersion) {
  std::vector<char> block = read_version_block();
  ASSERT_FALSE(block.empty()) << "no version resource";
  void* value = nullptr;
  UINT length = 0;
  // The root query yields the fixed, binary part of the block. The pointer stays valid only as
  // long as the block does.
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", &value, &length));
  ASSERT_EQ(sizeof(VS_FIXEDFILEINFO), length);
  const VS_FIXEDFILEINFO* fixed = static_cast<VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(0xFEEF04BDu, fixed->dwSignature);
  // MAKELONG takes the low word first, hence minor before major: 1.2 gives 0x00010002.
  const DWORD expected_ms =
      MAKELONG(KESTROVA_TEST_VERSION_MINOR, KESTROVA_TEST_VERSION_MAJOR);
  const DWORD expected_ls =
      MAKELONG(KESTROVA_TEST_VERSION_TWEAK, KESTROVA_TEST_VERSION_PATCH);
  EXPECT_EQ(expected_ms, fixed->dwFileVersionMS);
  EXPECT_EQ(expected_ls, fixed->dwFileVersionLS);
  EXPECT_EQ(expected_ms, fixed->dwProductVersionMS);
  EXPECT_EQ(expected_ls, fixed->dwProductVersionLS);
  EXPECT_EQ(static_cast<DWORD>(VFT_APP), fixed->dwFileType);
}

TEST(VersionResource, StringsNameTheProgramItsVersionAndItsLicence) {
  std::vector<char> block = read_version_block();
  ASSERT_FALSE(block.empty()) << "no version resource";
  // The version that the zip's name and its CHANGELOG.txt give.
  const std::wstring version = widen(KESTROVA_TEST_PACKAGE_VERSION);
  EXPECT_EQ(version, version_string(block, L"FileVersion"));
  EXPECT_EQ(version, version_string(block, L"ProductVersion"));
  EXPECT_EQ(L"kestrova", version_string(block, L"ProductName"));
  EXPECT_EQ(L"kestrova.exe", version_string(block, L"OriginalFilename"));
  EXPECT_EQ(widen(KESTROVA_TEST_DESCRIPTION),
            version_string(block, L"FileDescription"));
  EXPECT_EQ(widen(KESTROVA_TEST_COPYRIGHT),
            version_string(block, L"LegalCopyright"));

  // The language of the table, which Explorer looks up first.
  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                             &value, &length));
  // One language and code page pair is two WORDs, 4 bytes; a second pair would make it 8.
  ASSERT_EQ(4u, length);
  const WORD* translation = static_cast<WORD*>(value);
  EXPECT_EQ(0x0409, translation[0]);
  EXPECT_EQ(1200, translation[1]);
}

TEST(Manifest, RunsAsInvokerOnTheListedSystemsWithLongPaths) {
  HMODULE module =
      LoadLibraryExW(program_path.c_str(), nullptr,
                     LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(nullptr, module);
  // RT_MANIFEST, id 1: the manifest of a program started as a process.
  HRSRC found =
      FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(nullptr, found) << "no manifest";
  HGLOBAL loaded = LoadResource(module, found);
  ASSERT_NE(nullptr, loaded);
  // The size bounds the copy, since resource data need not end with a NUL. The copy must come
  // before FreeLibrary, which unmaps the bytes.
  const std::string manifest(static_cast<const char*>(LockResource(loaded)),
                             SizeofResource(module, found));
  FreeLibrary(module);

  const char* wanted[] = {
      "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
      // Windows 10 and 11, 8.1, 8, 7, Vista.
      "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",
      "<supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>",
      "<supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>",
      "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>",
      "<supportedOS Id=\"{e2011457-1546-43c5-a5fe-008deee3d3f0}\"/>",
      "<longPathAware "
      "xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
      "true</longPathAware>",
  };
  // The match is exact, so different spacing or attribute order in the manifest fails too.
  for (const char* text : wanted)
    EXPECT_NE(std::string::npos, manifest.find(text)) << text;
  EXPECT_NE(std::string::npos,
            manifest.find("version=\"" KESTROVA_TEST_VERSION_DOTS "\""));
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // InitGoogleTest has removed the options it knows, which leaves the program's name and the path.
  if (argc != 2) {
    fprintf(stderr, "usage: %s PATH_OF_KESTROVA_EXE [gtest options]\n",
            argv[0]);
    return 2;
  }
  program_path = widen(argv[1]);
  return RUN_ALL_TESTS();
}
