#include "shell/OpenWithShell.h"
#include "shell/SessionBus.h"
#include "shell/Startup.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include "common/Error.h"

#include <vector>

namespace {

namespace fs = std::filesystem;

// Restores the current folder a test changes.
struct CurrentFolder {
    fs::path saved = fs::current_path();
    ~CurrentFolder() { fs::current_path(saved); }
};

TEST(WorkingFolder, IsTheNamedFolderOrTheCurrentOne)
{
    twtest::TempDir dir;
    dir.Mkdir("Tilewright");
    CurrentFolder restore;
    fs::current_path(dir.Path());

    EXPECT_TRUE(fs::equivalent(tw::WorkingFolder({}), dir.Path()));
    const fs::path relative = tw::WorkingFolder({"Tilewright"});
    EXPECT_TRUE(relative.is_absolute());
    EXPECT_TRUE(fs::equivalent(relative, dir.Path() / "Tilewright"));
    EXPECT_TRUE(fs::equivalent(tw::WorkingFolder({(dir.Path() / "Tilewright").string()}), dir.Path() / "Tilewright"));
}

TEST(WorkingFolder, RefusesWhatIsNoFolderWithTheNameAsGiven)
{
    twtest::TempDir dir;
    dir.Write("notes.txt", "not a folder\n");
    CurrentFolder restore;
    fs::current_path(dir.Path());

    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"missing"}, "Cannot open folder missing"},
        {{"notes.txt"}, "Cannot open folder notes.txt"},
        {{"notes.txt/"}, "Cannot open folder notes.txt/"},
        {{(dir.Path() / "gone" / "deeper").string()}, "Cannot open folder " + (dir.Path() / "gone" / "deeper").string()},
        {{""}, "Cannot open folder "},
        {{".", "."}, "Usage: tilewright [FOLDER]"},
    };
    for (const Case& c : cases) {
        try {
            tw::WorkingFolder(c.arguments);
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const tw::Error& error) {
            EXPECT_EQ(error.what(), c.message);
        }
    }
    // Refusing creates nothing.
    EXPECT_FALSE(fs::exists(dir.Path() / "missing"));
    EXPECT_FALSE(fs::exists(dir.Path() / "gone"));
}

TEST(StartupAnswer, HelpAndVersionAnswerAndAnythingElseIsAFolder)
{
    const std::string usage = *tw::StartupAnswer({"--help"});
    EXPECT_EQ(usage.rfind("Usage: tilewright [FOLDER]\n", 0), 0u) << usage;
    const std::string version = std::string("Tilewright ") + TILEWRIGHT_TEST_VERSION + "\n";
    const struct {
        std::vector<std::string> arguments;
        std::optional<std::string> answer;
    } cases[] = {
        {{"--help"}, usage},
        {{"-h"}, usage},
        {{"--version"}, version},
        {{"--version", "--help"}, usage},
        {{"Tilewright", "--help"}, usage},
        {{}, std::nullopt},
        {{"Tilewright"}, std::nullopt},
        {{"./--help"}, std::nullopt},
        {{"--helpme"}, std::nullopt},
        {{"--", "--help"}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tw::StartupAnswer(c.arguments), c.answer) << testing::PrintToString(c.arguments);
}

TEST(StartupUsageError, UnknownOptionsAndASecondFolder)
{
    const struct {
        std::vector<std::string> arguments;
        std::optional<std::string> error;
        std::vector<std::string> folder;
    } cases[] = {
        {{}, std::nullopt, {}},
        {{"Tilewright"}, std::nullopt, {"Tilewright"}},
        {{"-"}, std::nullopt, {"-"}},
        {{"--frobnicate"}, "unknown option '--frobnicate'", {"--frobnicate"}},
        {{"a", "-x"}, "unknown option '-x'", {"a", "-x"}},
        {{"--", "--frobnicate"}, std::nullopt, {"--frobnicate"}},
        {{"--", "a", "--"}, "one folder only, got '--'", {"a", "--"}},
        {{"a", "b"}, "one folder only, got 'b'", {"a", "b"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tw::StartupUsageError(c.arguments), c.error) << testing::PrintToString(c.arguments);
        EXPECT_EQ(tw::FolderWords(c.arguments), c.folder) << testing::PrintToString(c.arguments);
    }
}

TEST(ErrorBoxText, AddsAFullStopAfterCharactersAboveIt)
{
    struct Case {
        std::string message;
        std::string shown;
    } cases[] = {
        {"Cannot open file ./encoded/a.item", "Cannot open file ./encoded/a.item."},
        {"Unable to write to ./tilewright.ini", "Unable to write to ./tilewright.ini."},
        {"Done.", "Done."},
        {"Refused (530)", "Refused (530)"},  // ')' is below '.'
        {"ends in a blank ", "ends in a blank "},
        {"dash-", "dash-"},                  // '-' is below '.'
        {"slash/", "slash/."},               // '/' is above '.'
        {"caf\xC3\xA9", "caf\xC3\xA9."},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tw::ErrorBoxText(c.message), c.shown) << c.message;
}

class OpenWithShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous = tw::SetShellOpener([this](const QUrl& url) {
            opened.push_back(url);
            return answer;
        });
    }
    void TearDown() override { tw::SetShellOpener(previous); }

    twtest::TempDir dir;
    tw::ShellOpener previous;
    std::vector<QUrl> opened;
    bool answer = true;
};

TEST_F(OpenWithShellTest, WebAddressGoesAsItIs)
{
    EXPECT_TRUE(tw::OpenWithShell(dir.Path(), "https://www.example.org/_image_library/index.html"));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].toString(), "https://www.example.org/_image_library/index.html");
}

TEST_F(OpenWithShellTest, DocumentIsAFileUnderTheWorkingFolderFoundWithoutRegardToCase)
{
    const auto file = dir.Write("Patch/ART.TXT", "x04000 a.item\n");
    EXPECT_TRUE(tw::OpenWithShell(dir.Path(), ".\\patch\\art.txt"));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].isLocalFile());
    EXPECT_TRUE(std::filesystem::equivalent(opened[0].toLocalFile().toStdString(), file));
}

TEST_F(OpenWithShellTest, MissingDocumentIsStillHandedOverAndNotCreated)
{
    answer = false;
    EXPECT_FALSE(tw::OpenWithShell(dir.Path(), ".\\patch\\gump.txt"));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].toLocalFile().toStdString(), (dir.Path() / "patch" / "gump.txt").string());
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "patch"));
}

TEST_F(OpenWithShellTest, EmptyTargetOpensNothing)
{
    EXPECT_FALSE(tw::OpenWithShell(dir.Path(), ""));
    EXPECT_TRUE(opened.empty());
}

#ifdef __linux__
// Where no session bus runs, the process's D-Bus clients get an address that
// fails at once; a program the desktop starts gets the user's environment.
TEST_F(OpenWithShellTest, NoSessionBusQuietsThisProcessOnly)
{
    struct Saved {
        QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        bool hadAddress = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
        ~Saved()
        {
            hadAddress ? qputenv("DBUS_SESSION_BUS_ADDRESS", address) : qunsetenv("DBUS_SESSION_BUS_ADDRESS");
            qputenv("XDG_RUNTIME_DIR", runtime);
        }
    } saved;
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(dir.Path().string())); // no bus socket in it
    std::vector<bool> childSawAnAddress;
    tw::SetShellOpener([&](const QUrl&) {
        childSawAnAddress.push_back(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"));
        return true;
    });

    tw::KeepDBusFromStartingABus();
    EXPECT_EQ(qgetenv("DBUS_SESSION_BUS_ADDRESS"), "disabled:");
    EXPECT_FALSE(tw::SessionBusRunning());
    EXPECT_TRUE(tw::OpenWithShell(dir.Path(), "https://www.example.org/"));
    EXPECT_EQ(qgetenv("DBUS_SESSION_BUS_ADDRESS"), "disabled:");

    // A bus of the user's own is left alone, for the process and its children.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus");
    tw::KeepDBusFromStartingABus();
    EXPECT_EQ(qgetenv("DBUS_SESSION_BUS_ADDRESS"), "unix:path=/run/user/1000/bus");
    EXPECT_TRUE(tw::SessionBusRunning());
    EXPECT_TRUE(tw::OpenWithShell(dir.Path(), "https://www.example.org/"));
    EXPECT_EQ(childSawAnAddress, (std::vector<bool>{false, true}));
}
#endif

} // namespace
