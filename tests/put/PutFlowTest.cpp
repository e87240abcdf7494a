// A put as the slot browser runs it: the question and preview before it, the
// run whose failure is an outcome, and the status texts.
#include "put/PutFlow.h"

#include "browser/ClientPair.h"
#include "support/Native.h"
#include "support/RawPng.h"

#include "encoder/Export.h"

#include <QImage>

#include <gtest/gtest.h>

#include <map>
#include <thread>

namespace tw {
namespace {

PutLine LineOf(int slot, const std::filesystem::path& picture, const std::string& line)
{
    PutLine put;
    put.slot = slot;
    put.picture = PicturesOfFiles({picture}).front();
    put.finishedName = picture.stem().string() + ".item";
    put.line = line;
    return put;
}

TEST(PutFlow, FilesQuestionAndStatusTexts)
{
    const std::filesystem::path file = std::filesystem::path("pictures") / "shield.png";
    const std::vector<PictureArgument> pictures = PicturesOfFiles({file});
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].path, file);
    EXPECT_EQ(pictures[0].shown, twtest::Native("pictures/shield.png"));
    EXPECT_EQ(pictures[0].name, "shield.png");

    const std::vector<PutLine> plan = {LineOf(0x4000, "a.png", "x04000 a.item"), LineOf(0x4002, "b.png", "x04002 b.item")};
    EXPECT_EQ(PutQuestion(DataKind::Art, plan), twtest::Native("Write these lines into ./patch/art.txt and patch art?\n")
                                                   + "\nx04000 a.item   \u2190 a.png\nx04002 b.item   \u2190 b.png");
    EXPECT_EQ(PutQuestion(DataKind::Gump, {plan[0]}).substr(0, 50),
              twtest::Native("Write these lines into ./patch/gump.txt and patch gump?").substr(0, 50));
    EXPECT_EQ(PuttingText(1, "x04000"), "Putting 1 picture into x04000...");
    EXPECT_EQ(PuttingText(2, "16384"), "Putting 2 pictures into 16384...");
    EXPECT_EQ(PutDoneText({"x04000 a.item", "x04002 b.item"}), "Put and patched: x04000 a.item, x04002 b.item");

    // A finished file renamed for its slot: the question and the status say why.
    std::vector<PutLine> renamed = {LineOf(0x4002, "b.png", "x04002 04002-b.item")};
    renamed[0].note = "./encoded/b.item is kept for line 1 of ./patch/art.txt (x04001 b.item); b.png goes into "
                      "./encoded/04002-b.item";
    EXPECT_EQ(PutQuestion(DataKind::Art, renamed), twtest::Native("Write these lines into ./patch/art.txt and patch art?\n")
                                                       + "\nx04002 04002-b.item   \u2190 b.png\n\n" + renamed[0].note + ".");
    EXPECT_EQ(PutDoneText({"x04002 04002-b.item"}, {renamed[0].note}),
              "Put and patched: x04002 04002-b.item; " + renamed[0].note);
}

TEST(PutFlow, PreviewShowsTheSlotNowBesideThePictureAsPutStoresIt)
{
    twtest::TempDir dir;
    const std::string red = twtest::ItemBlob(10, 10, 0x0000FF);
    twtest::WritePair(dir, "mulfiles", DataKind::Art, {{0x4000, red}});
    QImage drawn(6, 4, QImage::Format_ARGB32);
    drawn.fill(qRgba(0, 200, 0, 255));
    drawn.setPixel(0, 0, qRgba(0, 0, 0, 127)); // below half: transparent
    drawn.setPixel(1, 0, qRgba(0, 0, 200, 128)); // from half on: opaque
    const std::filesystem::path small = dir.Path() / "small.png";
    ASSERT_TRUE(drawn.save(QString::fromStdString(small.string())));
    const IndexEntry now{0, static_cast<std::int32_t>(red.size()), 0};

    PutPreview preview = PreviewPut(dir.Path(), DataKind::Art, LineOf(0x4000, small, "x04000 small.item"), now, 176, "x04000");
    EXPECT_EQ(preview.now.width, 10);
    EXPECT_EQ(preview.now.pixels[0], kOpaque | 0x0000FFu);
    ASSERT_EQ(preview.next.width, 6);
    ASSERT_EQ(preview.next.height, 4);
    EXPECT_EQ(preview.next.pixels[0], 0u);
    EXPECT_EQ(preview.next.pixels[1], kOpaque | 0xC80000u);
    EXPECT_EQ(preview.next.pixels[2], kOpaque | 0x00C800u);
    EXPECT_EQ(preview.note, "\n\nx04000 holds a picture now (left); the new one is on the right.");

    // A 16-bit PNG whose tRNS colour makes its transparency shows as put
    // reads it.
    twtest::RawPng deep;
    deep.width = 2;
    deep.depth = 16;
    deep.transparent = png_color_16{0, 0x1234, 0x5678, 0x9ABC, 0};
    deep.samples = {0x1234, 0x5678, 0x9ABC, 0xFFFF, 0x8080, 0x0000};
    const std::vector<std::uint8_t> deepBytes = twtest::WritePng(deep);
    dir.Write("deep.png", std::string(deepBytes.begin(), deepBytes.end()));
    preview = PreviewPut(dir.Path(), DataKind::Art, LineOf(0x4000, dir.Path() / "deep.png", "x04000 deep.item"), now,
                         176, "x04000");
    EXPECT_EQ(preview.next.pixels, (std::vector<std::uint32_t>{0u, kOpaque | 0x0080FFu}));

    // A large picture is read cut down to the box; one that cannot be read,
    // and a slot whose blob is gone, show nothing.
    const std::filesystem::path large = dir.Path() / "large.png";
    ASSERT_TRUE(drawn.scaled(600, 400).save(QString::fromStdString(large.string())));
    preview = PreviewPut(dir.Path(), DataKind::Art, LineOf(0x4000, large, "x04000 large.item"), now, 60, "x04000");
    EXPECT_EQ(preview.next.width, 60);
    EXPECT_EQ(preview.next.height, 40);
    EXPECT_EQ(preview.now.width, 10);
    dir.Write("mulfiles/art.mul", "");
    dir.Write("broken.png", "no picture");
    preview = PreviewPut(dir.Path(), DataKind::Art, LineOf(0x4000, dir.Path() / "broken.png", "x04000 broken.item"), now,
                         176, "x04000");
    EXPECT_EQ(preview.now.width, 0);
    EXPECT_EQ(preview.next.width, 0);
}

TEST(PutFlow, TryRunPutGivesTheLinesOrTheErrorWithItsDetail)
{
    twtest::TempDir dir;
    QImage drawn(6, 4, QImage::Format_ARGB32);
    drawn.fill(qRgba(0, 200, 0, 255));
    const std::filesystem::path picture = dir.Path() / "a.png";
    ASSERT_TRUE(drawn.save(QString::fromStdString(picture.string())));
    NullProgress progress;
    const std::vector<PutLine> plan = {LineOf(0x4000, picture, "x04000 a.item")};

    // No client folder: told, with the line on the missing folder; nothing written.
    PutOutcome outcome = TryRunPut(dir.Path(), DataKind::Art, std::string(twtest::kDefaultKey), plan, progress);
    EXPECT_TRUE(outcome.lines.empty());
    EXPECT_NE(outcome.error, "");
    EXPECT_NE(outcome.detail.find("The folder newmulfiles does not exist in"), std::string::npos) << outcome.detail;
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "patch" / "art.txt"));

    twtest::WritePair(dir, "mulfiles", DataKind::Art, {});
    dir.Mkdir("newmulfiles");
    outcome = TryRunPut(dir.Path(), DataKind::Art, std::string(twtest::kDefaultKey), plan, progress);
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.lines, std::vector<std::string>{"x04000 a.item"});
    EXPECT_EQ(dir.Read("patch/art.txt"), "x04000 a.item\n");
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / "ENCODED" / "a.item"));
    EXPECT_NE(dir.Read("newmulfiles/artidx.mul"), dir.Read("mulfiles/artidx.mul"));
}

// The slot browser lets an export of every slot run while a put does: the
// export's writers and the put's thread replace files at the same time. Each
// lands whole (and, under ThreadSanitizer, without a race between them).
TEST(PutFlow, APutBesideAnExportOfEverySlot)
{
    twtest::TempDir dir;
    std::map<int, std::string> blobs;
    for (int slot = 0x4000; slot < 0x4000 + 24; ++slot)
        blobs[slot] = twtest::ItemBlob(8, 8, 0x0000FF + static_cast<std::uint32_t>(slot));
    twtest::WritePair(dir, "mulfiles", DataKind::Art, blobs);
    dir.Mkdir("newmulfiles");
    QImage drawn(6, 4, QImage::Format_ARGB32);
    drawn.fill(qRgba(0, 200, 0, 255));
    const std::filesystem::path picture = dir.Path() / "a.png";
    ASSERT_TRUE(drawn.save(QString::fromStdString(picture.string())));
    const std::vector<PutLine> plan = {LineOf(0x4000, picture, "x04000 a.item")};

    PutOutcome put;
    std::thread putThread([&] {
        NullProgress progress;
        put = TryRunPut(dir.Path(), DataKind::Art, std::string(twtest::kDefaultKey), plan, progress);
    });
    NullProgress progress;
    std::vector<std::string> notes;
    const ExportAllResult exported
        = ExportAllSlots(dir.Path(), DataKind::Art, ClientFolder::MulFiles, dir.Path() / "export", "export",
                         PictureFile::Png, progress, [&](const std::string& note) { notes.push_back(note); });
    putThread.join();

    EXPECT_EQ(exported.used, 24);
    EXPECT_EQ(exported.failed, 0);
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(put.error, "");
    EXPECT_EQ(put.lines, std::vector<std::string>{"x04000 a.item"});
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.Path() / "export"))
        ++files;
    EXPECT_EQ(files, 24u);
}

} // namespace
} // namespace tw
