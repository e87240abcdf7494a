// undo of the real tilewright-cli binary under the kernel's kills and
// injected I/O errors (strace), on a newmulfiles whose data file is a link to
// a file outside it: after every kill or failure a reader (verify) sees the
// state before or the state after, whole, never the old index with the new
// data; a second undo after a killed one finishes the first; a failed read
// never passes for "nothing to do".
#include "codec/Codec.h"
#include "patcher/PatchFixture.h"
#include "support/CliRunner.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>

namespace {

namespace fs = std::filesystem;
using Outcome = twtest::CliRun;

class UndoSoak : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "strace is missing or may not trace here";
        const std::vector<std::uint32_t> colours(4, 0x336699);
        const auto item = tw::EncodePicture(tw::PictureKind::Item, {2, 2, colours}, 0, "used");
        auto records = twtest::FreeSlots(65536);
        records[0x4000] = {0, static_cast<std::int32_t>(item.blob.size()), 0};
        dir.Write("mulfiles/artidx.mul", twtest::IndexBytes(records));
        dir.Write("mulfiles/art.mul", std::string(item.blob.begin(), item.blob.end()));
        dir.Write("newmulfiles/gumpidx.mul", "other index");
        dir.Write("patch/art.txt", "// mine\n");
        QImage picture(2, 2, QImage::Format_ARGB32);
        picture.fill(qRgba(9, 9, 9, 255));
        ASSERT_TRUE(picture.save(QString::fromStdString((dir.Path() / "a.png").string())));
        ASSERT_EQ(Run({"patch", "art"}).exit, 0);
        // The data file lives elsewhere, as the README allows.
        dir.Mkdir("outside");
        fs::rename(dir.Path() / "newmulfiles/art.mul", dir.Path() / "outside/art.mul");
        fs::create_symlink("../outside/art.mul", dir.Path() / "newmulfiles/art.mul");
        before = State();
        ASSERT_EQ(Run({"put", "art", "x04001", "a.png"}).exit, 0);
        put = State();
        ASSERT_NE(put, before);
    }

    Outcome Run(const std::vector<std::string>& args, const twtest::CliOptions& options = {})
    {
        return twtest::RunCli(dir.Path(), args, options);
    }

    // A command (an undo unless told) under strace: killed ("signal=KILL") or failed ("error=EIO")
    // at the when-th call of call.
    Outcome Injected(const std::string& call, const std::string& what, int when,
                     const std::vector<std::string>& paths = {}, const std::vector<std::string>& command = {"undo"})
    {
        twtest::CliOptions options;
        const std::string log = (logs.Path() / "strace.log").string();
        fs::remove(log);
        options.under = {"strace", "-f", "-o", log};
        for (const std::string& path : paths)
            options.under.insert(options.under.end(), {"-P", path});
        options.under.insert(options.under.end(), {"-e", "trace=" + call, "-e",
                                                   "inject=" + call + ":" + what + ":when=" + std::to_string(when)});
        Outcome run = Run(command, options);
        injected = twtest::TempDir::ReadFile(log).find("(INJECTED)") != std::string::npos;
        return run;
    }

    // newmulfiles through its links, the list, and that the data file is still a link.
    std::map<std::string, std::string> State()
    {
        auto files = twtest::Snapshot(dir.Path() / "newmulfiles");
        files["list"] = dir.Read("patch/art.txt");
        files["linked"] = fs::is_symlink(dir.Path() / "newmulfiles/art.mul") ? "yes" : "no";
        return files;
    }

    // The names whose bytes are neither those before nor those of the put.
    std::string Differences(const std::map<std::string, std::string>& now)
    {
        std::string names;
        for (const auto& [name, bytes] : now) {
            const bool asBefore = before.contains(name) && before.at(name) == bytes;
            const bool asPut = put.contains(name) && put.at(name) == bytes;
            names += " " + name + (asBefore ? (asPut ? "=both" : "=before") : asPut ? "=put" : "=neither");
        }
        return names;
    }

    // A reader after whatever happened: verify finishes a pending commit
    // first, then finds every picture whole.
    void ReaderSeesAWholeState(const std::string& where)
    {
        const Outcome verify = Run({"verify", "art", "--from", "newmulfiles"});
        ASSERT_EQ(verify.exit, 0) << where << ": " << verify.err;
        const auto now = State();
        ASSERT_TRUE(now == put || now == before) << where << Differences(now);
        // Back to the put state for the next round.
        if (now == before) {
            ASSERT_EQ(Run({"undo"}).exit, 0);
        }
        ASSERT_TRUE(State() == put) << where;
    }

    twtest::TempDir dir;
    twtest::TempDir logs;
    bool injected = false; // the last Injected run met its call
    std::map<std::string, std::string> before;
    std::map<std::string, std::string> put;
};

constexpr const char* kChangingCalls[] = {"mkdir", "link", "linkat", "rename", "renameat2", "unlink", "unlinkat", "rmdir"};

// Killed at each call that changes the file system: a reader sees a whole
// state; a second undo instead finishes the killed one (never a redo).
TEST_F(UndoSoak, KilledAtEveryCall)
{
    ASSERT_EQ(Run({"undo"}).exit, 0);
    ASSERT_TRUE(State() == before);
    ASSERT_EQ(Run({"undo"}).exit, 0);
    ASSERT_TRUE(State() == put);
    int kills = 0;
    for (const bool secondUndo : {false, true}) {
        for (const char* call : kChangingCalls) {
            for (int when = 1; when <= 40; ++when) {
                const std::string where = std::string(call) + " " + std::to_string(when) + (secondUndo ? " undo" : " verify");
                const Outcome killed = Injected(call, "signal=KILL", when);
                if (killed.exit == 0) {
                    ASSERT_TRUE(State() == before) << where;
                    ASSERT_EQ(Run({"undo"}).exit, 0);
                    break; // the run makes fewer such calls
                }
                ASSERT_EQ(killed.exit, -1) << where << ": " << killed.err;
                ++kills;
                if (!secondUndo) {
                    ReaderSeesAWholeState(where);
                    continue;
                }
                // Killed after it had finished (record gone, state undone):
                // the next undo is a second one, and redoes.
                const bool finished = !fs::exists(dir.Path() / "newmulfiles/.tilewright-commit") && State() == before;
                const Outcome again = Run({"undo"});
                ASSERT_EQ(again.exit, 0) << where << ": " << again.err;
                // It says what it did: the undo finished (or done anew), or the redo.
                EXPECT_EQ(again.out.substr(0, 6), finished ? "redo: " : "undo: ") << where << ": " << again.out;
                ASSERT_TRUE(State() == (finished ? put : before)) << where << Differences(State());
                if (!finished) {
                    ASSERT_EQ(Run({"undo"}).exit, 0);
                }
                ASSERT_TRUE(State() == put) << where;
            }
        }
    }
    EXPECT_GT(kills, 10);
    RecordProperty("kills", kills);
}

// An I/O error at each call that changes the file system: an undo that says
// it is done is done; one that fails leaves a state a reader sees whole.
TEST_F(UndoSoak, IoErrorAtEveryCall)
{
    int failures = 0;
    for (const char* call : kChangingCalls) {
        for (int when = 1; when <= 40; ++when) {
            const std::string where = std::string(call) + " " + std::to_string(when);
            const Outcome run = Injected(call, "error=EIO", when);
            if (run.exit == 0) {
                ASSERT_TRUE(State() == before) << where << ": " << run.err;
                ASSERT_EQ(Run({"undo"}).exit, 0);
                ASSERT_TRUE(State() == put) << where;
                if (!injected)
                    break; // the run makes fewer such calls
                continue;
            }
            ASSERT_EQ(run.exit, 1) << where << ": " << run.err;
            ++failures;
            ReaderSeesAWholeState(where);
        }
    }
    EXPECT_GT(failures, 5);
    RecordProperty("failures", failures);
}

// A put under an I/O error at each call that changes the file system: one
// that fails changed nothing (a retry would otherwise put the picture again,
// in a later slot); one that says it is done is done, whatever failed after
// its commit point being a note for the next run to finish.
TEST_F(UndoSoak, PutUnderAnIoErrorAtEveryCall)
{
    ASSERT_EQ(Run({"undo"}).exit, 0);
    ASSERT_TRUE(State() == before);
    int failures = 0;
    int notes = 0;
    for (const char* call : kChangingCalls) {
        for (int when = 1; when <= 40; ++when) {
            const std::string where = std::string(call) + " " + std::to_string(when);
            const Outcome run = Injected(call, "error=EIO", when, {}, {"put", "art", "x04001", "a.png"});
            const Outcome verify = Run({"verify", "art", "--from", "newmulfiles"});
            ASSERT_EQ(verify.exit, 0) << where << ": " << verify.err;
            const auto now = State();
            if (run.exit == 0) {
                ASSERT_TRUE(now == put) << where << Differences(now);
                notes += run.err.find("the next run of the program finishes the rest") != std::string::npos;
                ASSERT_EQ(Run({"undo"}).exit, 0);
                if (!injected)
                    break; // the run makes fewer such calls
                continue;
            }
            ASSERT_EQ(run.exit, 1) << where << ": " << run.err;
            ASSERT_TRUE(now == before) << where << ": " << run.err << Differences(now);
            ++failures;
        }
    }
    EXPECT_GT(failures, 5);
    RecordProperty("failures", failures);
    RecordProperty("done with a note", notes);
}

// A read that fails is an error, never "nothing to do": the kept state's
// manifest, and the record of an undo killed after its commit point, each
// failing once, end the command with exit 1 and the file's name; nothing is
// lost, and the next run finishes the undo.
TEST_F(UndoSoak, ReadErrorsAreErrors)
{
    const fs::path manifest = dir.Path() / ".newmulfiles.previous/.tilewright-state";
    const Outcome unreadState = Injected("read", "error=EIO", 1, {manifest.string()});
    EXPECT_EQ(unreadState.exit, 1);
    EXPECT_NE(unreadState.err.find("Cannot open file " + manifest.string()), std::string::npos) << unreadState.err;
    EXPECT_TRUE(State() == put);

    // An undo killed just after its record was put in place.
    const fs::path record = dir.Path() / "newmulfiles/.tilewright-commit";
    for (int when = 1; when <= 40 && !fs::exists(record); ++when) {
        ASSERT_NE(Injected("rename", "signal=KILL", when).exit, 0);
        if (fs::exists(record))
            break;
        ReaderSeesAWholeState("rename " + std::to_string(when));
    }
    ASSERT_TRUE(fs::exists(record));
    const auto recorded = twtest::TempDir::ReadFile(record);
    for (const char* command : {"undo", "verify"}) {
        twtest::CliOptions options;
        options.under = {"strace", "-f", "-o", "/dev/null", "-P", record.string(), "-e", "trace=read",
                         "-e", "inject=read:error=EIO:when=1"};
        const Outcome unread = Run(command == std::string("undo") ? std::vector<std::string>{"undo"}
                                                                  : std::vector<std::string>{"verify", "art", "--from", "newmulfiles"},
                                   options);
        EXPECT_EQ(unread.exit, 1) << command;
        EXPECT_NE(unread.err.find("./newmulfiles/.tilewright-commit"), std::string::npos) << command << ": " << unread.err;
        ASSERT_TRUE(fs::exists(record)) << command;
        EXPECT_EQ(twtest::TempDir::ReadFile(record), recorded) << command;
    }
    const Outcome finished = Run({"undo"});
    ASSERT_EQ(finished.exit, 0) << finished.err;
    EXPECT_EQ(finished.out, "undo: an undo that was interrupted is finished; undo again redoes it\n") << finished.err;
    EXPECT_TRUE(State() == before);
}

} // namespace
