// Files on Windows: working folders given with a drive letter and either
// separator, names that differ only in case, names outside ASCII, devices,
// and a file another program holds open.
#include "common/AtomicFile.h"
#include "common/Error.h"
#include "common/IniFile.h"
#include "common/Paths.h"
#include "support/MessageOf.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <fstream>

namespace tw {
namespace {

namespace fs = std::filesystem;

std::string Utf8(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string Text(const char8_t* text) { return reinterpret_cast<const char*>(text); }

std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(Utf8(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

TEST(WindowsFiles, WorkingFolderWithADriveLetterAndEitherSeparator)
{
    twtest::TempDir dir;
    dir.Write("MulFiles/ArtIdx.MUL", "index");
    const std::wstring native = dir.Path().wstring();
    ASSERT_EQ(native.substr(1, 2), L":\\"); // C:\users\...\Temp\...
    std::wstring slashed = native;
    std::replace(slashed.begin(), slashed.end(), L'\\', L'/');
    std::wstring lowerDrive = native + L"\\";
    lowerDrive[0] = static_cast<wchar_t>(towlower(lowerDrive[0]));
    for (const std::wstring& root : {native, slashed + L"/", lowerDrive}) {
        SCOPED_TRACE(Utf8(root));
        const fs::path resolved = ResolvePath(root, ".\\mulfiles\\artidx.mul");
        EXPECT_EQ(Utf8(resolved.filename()), "ArtIdx.MUL");
        EXPECT_EQ(Utf8(resolved.parent_path().filename()), "MulFiles");
        EXPECT_EQ(twtest::TempDir::ReadFile(resolved), "index");
    }
}

// A name in a built path is one name inside its folder, never a drive or a
// share of its own, so a patch line cannot reach elsewhere with "C:\...".
TEST(WindowsFiles, ADriveInsideABuiltPathStaysInTheFolder)
{
    twtest::TempDir dir;
    dir.Mkdir("encoded");
    for (const char* built : {".\\encoded\\C:\\Windows\\win.ini", ".\\encoded\\C:Windows\\win.ini", "encoded/D:"}) {
        SCOPED_TRACE(built);
        const fs::path resolved = ResolvePath(dir.Path(), built);
        const std::wstring text = resolved.wstring();
        EXPECT_EQ(text.substr(0, dir.Path().wstring().size() + 1), dir.Path().wstring() + L"\\") << Utf8(resolved);
        EXPECT_FALSE(std::ifstream(resolved).is_open());
    }
}

// Writing tilewright.ini where TILEWRIGHT.INI exists replaces that file, and
// the name keeps its case.
TEST(WindowsFiles, NamesThatDifferOnlyInCaseNameOneFile)
{
    twtest::TempDir dir;
    dir.Write("TILEWRIGHT.INI", "[Access]\r\nUserID=old\r\n");
    const fs::path file = ResolvePath(dir.Path(), ".\\tilewright.ini");
    IniFile ini = IniFile::Load(file, ".\\tilewright.ini");
    ini.Write("access", "userid", "new");
    ini.Write("Service", "Host", "example.org");
    ini.Save(file, ".\\tilewright.ini");
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"TILEWRIGHT.INI"});
    // CRLF kept, and the new lines take it.
    EXPECT_EQ(dir.Read("TILEWRIGHT.INI"), "[Access]\r\nUserID=new\r\n[Service]\r\nHost=example.org\r\n");
}

TEST(WindowsFiles, NamesOutsideAscii)
{
    twtest::TempDir dir;
    const std::string sword = Text(u8"épée Ω.bmp");
    const std::string notes = Text(u8"Заметки.txt");
    dir.Write(fs::path(u8"Images/épée Ω.bmp"), "BM");
    dir.Write(fs::path(u8"Images/Заметки.txt"), "notes");
    dir.Write(fs::path(u8"Images/скрыто.bmp"), "hidden");
    SetFileAttributesW((dir.Path() / u8"Images/скрыто.bmp").c_str(), FILE_ATTRIBUTE_HIDDEN);

    std::vector<std::string> listed = ListPlainFiles(dir.Path(), "IMAGES");
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{sword, notes}));
    EXPECT_EQ(twtest::TempDir::ReadFile(ResolvePath(dir.Path(), "IMAGES\\" + sword)), "BM");

    // Written and replaced under such a name, in a folder with such a name.
    const fs::path folder = dir.Mkdir(fs::path(u8"Ærø"));
    WriteFileAtomically(folder / fs::path(u8"Дом.ini"), "x", "first");
    WriteFileAtomically(ResolvePath(folder, Text(u8"дом.ini")), "x", "second");
    EXPECT_EQ(Names(folder), std::vector<std::string>{Text(u8"Дом.ini")});
    EXPECT_EQ(twtest::TempDir::ReadFile(folder / fs::path(u8"Дом.ini")), "second");
    EXPECT_EQ(FolderMissingLine(folder, "patch"), "The folder patch does not exist in " + Utf8(folder) + ".");
}

// A device name is no file: it is neither read nor replaced.
TEST(WindowsFiles, DevicesAreNoFiles)
{
    twtest::TempDir dir;
    EXPECT_EQ(twtest::MessageOf([&] { IniFile::Load(dir.Path() / "NUL", ".\\NUL"); }), ".\\NUL is not a regular file");
    EXPECT_EQ(twtest::MessageOf([&] { AtomicFile file(dir.Path() / "NUL", ".\\NUL"); }), "Cannot create file .\\NUL");
}

// A file another program holds open cannot be replaced on Windows: the user
// is told which one and why, and the file stays as it was.
TEST(WindowsFiles, AFileHeldOpenByAnotherProgram)
{
    twtest::TempDir dir;
    const fs::path file = dir.Write("tilewright.ini", "[Access]\r\nUserID=bob\r\n");
    const HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    IniFile ini = IniFile::Load(file, ".\\tilewright.ini");
    ini.Write("Access", "UserID", "eve");
    try {
        ini.Save(file, ".\\tilewright.ini");
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Unable to write to .\\tilewright.ini");
        EXPECT_EQ(error.Detail(), ".\\tilewright.ini is open in another program; close it there, then try again");
    }
    CloseHandle(held);
    EXPECT_EQ(dir.Read("tilewright.ini"), "[Access]\r\nUserID=bob\r\n");
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"tilewright.ini"}); // no temporary file left
    ini.Save(file, ".\\tilewright.ini");
    EXPECT_EQ(dir.Read("tilewright.ini"), "[Access]\r\nUserID=eve\r\n");
}

} // namespace
} // namespace tw
