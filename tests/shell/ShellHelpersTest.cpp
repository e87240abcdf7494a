#include "shell/OpenWithShell.h"
#include "shell/Startup.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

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

} // namespace
