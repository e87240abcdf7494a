// Scrambling, the finished-file writer and reader, and reading slots out of a
// client pair.
#include "codec/ClientPictures.h"
#include "codec/FinishedFile.h"

#include "common/Error.h"
#include "patcher/Descramble.h"
#include "patcher/PatchFixture.h"
#include "support/MessageOf.h"
#include "support/Native.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <random>

namespace {

namespace fs = std::filesystem;
using tw::PictureKind;

// Turns a string into its raw bytes so that the string twtest::Scramble returns can be compared
// with a byte vector.
std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

using twtest::MessageOf;

TEST(Scramble, IsTheExactInverseOfDescramble)
{
    // A fixed seed gives the same plain bytes on every run, so a failure can be repeated.
    std::mt19937 random(3);
    // The sizes take in an empty and a one-byte input and pairs of neighbouring lengths, so any
    // change in behaviour at those lengths shows; the size is streamed with each failure to name
    // the case.
    for (std::size_t size : {0u, 1u, 22u, 23u, 255u, 256u, 1000u}) {
        std::vector<std::uint8_t> plain(size);
        for (auto& b : plain)
            b = static_cast<std::uint8_t>(random());
        std::vector<std::uint8_t> bytes = plain;
        tw::Scramble(bytes, twtest::kDefaultKey);
        // What the encoding service delivers for these bytes.
        const std::string service = twtest::Scramble(std::string(plain.begin(), plain.end()));
        EXPECT_EQ(bytes, Bytes(service)) << size;
        tw::Descramble(bytes, twtest::kDefaultKey);
        EXPECT_EQ(bytes, plain) << size;
        // Descrambling first and then scrambling must also give back the plain bytes, so the two
        // functions are inverses in either order.
        tw::Descramble(bytes, twtest::kDefaultKey);
        tw::Scramble(bytes, twtest::kDefaultKey);
        EXPECT_EQ(bytes, plain) << size;
    }
}

TEST(Scramble, PrefixDescramblesAsTheWholeFile)
{
    std::vector<std::uint8_t> whole = Bytes(twtest::Scramble("a finished file longer than its prefix"));
    std::vector<std::uint8_t> prefix(whole.begin(), whole.begin() + 10);
    tw::Descramble(whole, twtest::kDefaultKey);
    // The prefix alone is too short to decide its own result: DescramblePrefix is given the whole
    // file's length, and its first 10 bytes must then match the first 10 of the fully descrambled
    // file.
    tw::DescramblePrefix(prefix, whole.size(), twtest::kDefaultKey);
    EXPECT_EQ(prefix, std::vector<std::uint8_t>(whole.begin(), whole.begin() + 10));
}

// The six colours fill a 3 x 2 picture row by row; 0xFF00FF is passed as the key colour, and the
// single 0x000000 entry is what gives blackPixels 1.
TEST(FinishedFile, GumpCarriesItsHeaderAndDescramblesToTheBlob)
{
    const std::vector<std::uint32_t> colours = {0x0000FF, 0xFF00FF, 0x000000, 0x00FF00, 0x00FF00, 0x00FF00};
    const tw::FinishedFile file = tw::MakeFinishedFile(PictureKind::Gump, {3, 2, colours}, 0xFF00FF,
                                                       twtest::kDefaultKey, "a.bmp");
    EXPECT_EQ(file.blackPixels, 1);
    std::vector<std::uint8_t> plain = file.bytes;
    tw::Descramble(plain, twtest::kDefaultKey);
    // Height first, then width: the pair reads as the slot's extra word.
    EXPECT_EQ(std::vector<std::uint8_t>(plain.begin(), plain.begin() + 4), (std::vector<std::uint8_t>{2, 0, 3, 0}));
    const auto encoded = tw::EncodePicture(PictureKind::Gump, {3, 2, colours}, 0xFF00FF, "a.bmp");
    EXPECT_EQ(std::vector<std::uint8_t>(plain.begin() + 4, plain.end()), encoded.blob);

    // Art and textures are the bare blob.
    const tw::FinishedFile item = tw::MakeFinishedFile(PictureKind::Item, {3, 2, colours}, 0xFF00FF,
                                                       twtest::kDefaultKey, "a.bmp");
    std::vector<std::uint8_t> itemPlain = item.bytes;
    tw::Descramble(itemPlain, twtest::kDefaultKey);
    EXPECT_EQ(itemPlain, tw::EncodePicture(PictureKind::Item, {3, 2, colours}, 0xFF00FF, "a.bmp").blob);
}

TEST(FinishedFile, WrittenWholeAndReadBack)
{
    twtest::TempDir dir;
    const std::vector<std::uint32_t> colours(44 * 44, 0x3366CC);
    const fs::path target = dir.Path() / "t.tile";
    EXPECT_EQ(tw::WriteFinishedFile(target, "./t.tile", PictureKind::Tile, {44, 44, colours}, 0, twtest::kDefaultKey, "t.bmp"), 0);
    // A 44 x 44 land tile's finished file comes to 2,048 bytes.
    EXPECT_EQ(fs::file_size(target), 2048u);
    tw::DecodedPicture picture;
    tw::DecodeFinishedFile(target, "./t.tile", PictureKind::Tile, twtest::kDefaultKey, picture);
    // The expected colour goes through ColourWord and ColourOfWord, so it carries whatever the
    // word form loses, with 0xFF000000 added as opaque alpha.
    EXPECT_EQ(picture.pixels[21], 0xFF000000u | tw::ColourOfWord(tw::ColourWord(0x3366CC)));

    // A picture that cannot be the kind leaves the old file as it was and nothing beside it.
    dir.Write("old.tile", "old");
    EXPECT_EQ(MessageOf([&] {
                  tw::WriteFinishedFile(dir.Path() / "old.tile", "./old.tile", PictureKind::Tile, tw::ColourPicture{1, 1, std::span(colours.data(), 1)},
                                        0, twtest::kDefaultKey, "small.bmp");
              }),
              "small.bmp cannot be a land tile: it is 1 x 1 pixels, a land tile is 44 x 44");
    EXPECT_EQ(dir.Read("old.tile"), "old");
    // Only t.tile and old.tile remain, so the refused write left no temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 2);
}

TEST(FinishedFile, BrokenOrShortFilesAreErrorsNamingThem)
{
    twtest::TempDir dir;
    dir.Write("a.gump", twtest::Scramble("abc"));
    // The header words are height 1 and width 1, and the next four bytes read as a first row
    // offset of 2, which differs from the height and so is refused.
    dir.Write("b.gump", twtest::Scramble(std::string("\x01\x00\x01\x00", 4) + std::string("\x02\x00\x00\x00", 4)));
    dir.Write("c.tex", twtest::Scramble(std::string(100, 'x')));
    tw::DecodedPicture picture;
    const auto decode = [&](const std::string& name, PictureKind kind) {
        return MessageOf([&] { tw::DecodeFinishedFile(dir.Path() / name, "./" + name, kind, twtest::kDefaultKey, picture); });
    };
    // Three bytes cannot hold the two 16-bit header words.
    EXPECT_EQ(decode("a.gump", PictureKind::Gump), "./a.gump holds 3 bytes, fewer than the 4 of a gump header");
    EXPECT_EQ(decode("b.gump", PictureKind::Gump), "./b.gump is not a valid gump picture: the first row offset is 2, not the height 1");
    // A texture must be exactly 8,192 or 32,768 bytes, so 100 is refused before any pixels are
    // read.
    EXPECT_EQ(decode("c.tex", PictureKind::Texture), "./c.tex is not a valid texture picture: it holds 100 bytes, and a texture holds 8,192 or 32,768");
    EXPECT_EQ(decode("missing.item", PictureKind::Item), "Cannot open file ./missing.item");
}

// A client pair in newmulfiles: slot 1 a gump, slot 2 a second gump right
// after it, slot 3 free, slot 4 empty, slot 5 past the data file's end, slot 6
// broken, slot 7 with a negative length.
class ClientPair : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Gump a is 2 x 1; gump b below is 1 x 2 with 0xFF00FF as its key colour, so its second
        // pixel decodes as transparent 0.
        const auto a = tw::EncodePicture(PictureKind::Gump, {2, 1, std::vector<std::uint32_t>{0x0000FF, 0x00FF00}}, 0, "a");
        const auto b = tw::EncodePicture(PictureKind::Gump, {1, 2, std::vector<std::uint32_t>{0xFF0000, 0xFF00FF}}, 0xFF00FF, "b");
        std::string data(a.blob.begin(), a.blob.end());
        data.append(b.blob.begin(), b.blob.end());
        const auto bSize = static_cast<std::int32_t>(b.blob.size());
        const auto aSize = static_cast<std::int32_t>(a.blob.size());
        // The trailing "junk" is slot 6's data: its four bytes, read as a little-endian 32-bit
        // first row offset, give the 1802401130 in slot 6's error.
        data += "junk";
        // Every slot starts out free; only those set below differ, so slot 3 stays free.
        auto slots = twtest::FreeSlots(65536);
        slots[1] = {0, aSize, a.extra};
        slots[2] = {aSize, bSize, b.extra};
        // A length of 0 marks slot 4 as empty rather than free.
        slots[4] = {3, 0, 0};
        // Offset aSize plus length 500 runs past the data, which holds only the two blobs and four
        // more bytes.
        slots[5] = {aSize, 500, b.extra};
        // The extra word (1 << 16) | 1 gives width 1 in the high half and height 1 in the low
        // half, matching the header layout above.
        slots[6] = {aSize + bSize, 4, (1 << 16) | 1};
        slots[7] = {0, -5, 0};
        dir.Write("NewMulFiles/GUMPIDX.MUL", twtest::IndexBytes(slots));
        dir.Write("NewMulFiles/gumpart.mul", data);
    }
    twtest::TempDir dir;
};

TEST_F(ClientPair, DecodesSlotsAndNamesTheBrokenOnes)
{
    tw::ClientPictures pictures(dir.Path(), tw::DataKind::Gump, tw::ClientFolder::NewMulFiles);
    tw::DecodedPicture picture;
    pictures.Decode(2, pictures.Entry(2), picture);
    EXPECT_EQ(picture.pixels, (std::vector<std::uint32_t>{0xFFFF0000u, 0}));
    // Decoding a slot that lies before the one just read must still give its own pixels.
    pictures.Decode(1, pictures.Entry(1), picture); // behind the window read for slot 2
    EXPECT_EQ(picture.pixels, (std::vector<std::uint32_t>{0xFF0000FFu, 0xFF00FF00u}));

    const auto entries = pictures.Entries();
    const auto error = [&](int slot) { return MessageOf([&] { pictures.Decode(slot, entries[slot], picture); }); };
    EXPECT_EQ(error(3), twtest::Native("Slot x00003 of ./newmulfiles/gumpart.mul is free"));
    EXPECT_EQ(error(4), twtest::Native("Slot x00004 of ./newmulfiles/gumpart.mul is empty"));
    // Only the first 70 characters are compared.
    EXPECT_EQ(error(5).substr(0, 70), twtest::Native("Slot x00005 of ./newmulfiles/gumpart.mul reaches past the end of the f"));
    EXPECT_EQ(error(6), twtest::Native("Slot x00006 of ./newmulfiles/gumpart.mul is not a valid gump picture: the "
                                       "first row offset is 1802401130, not the height 1"));
    EXPECT_EQ(error(7), twtest::Native("Slot x00007 of ./newmulfiles/gumpart.mul is not valid in "
                                       "./newmulfiles/gumpidx.mul: offset 0, length -5"));
    // Free and empty slots both count as unused; a slot with data counts as used.
    EXPECT_FALSE(tw::ClientPictures::Used(entries[3]));
    EXPECT_FALSE(tw::ClientPictures::Used(entries[4]));
    EXPECT_TRUE(tw::ClientPictures::Used(entries[1]));
}

TEST_F(ClientPair, ShortIndexAndMissingFiles)
{
    dir.Write("NewMulFiles/GUMPIDX.MUL", twtest::IndexBytes(twtest::FreeSlots(3)));
    tw::ClientPictures pictures(dir.Path(), tw::DataKind::Gump, tw::ClientFolder::NewMulFiles);
    // FreeSlots(3) writes three 12-byte records, 36 bytes, so slot 2 is the last one present and
    // reads as the free entry {-1, -1, 0}.
    EXPECT_EQ(pictures.Entry(2), (tw::IndexEntry{-1, -1, 0}));
    EXPECT_EQ(MessageOf([&] { pictures.Entry(3); }),
              twtest::Native("./newmulfiles/gumpidx.mul is too short: it holds 36 bytes, slot x00003 needs 48"));
    EXPECT_EQ(MessageOf([&] { pictures.Entries(); }),
              twtest::Native("./newmulfiles/gumpidx.mul is too short: it holds 36 bytes, 65536 records need 786432"));
    EXPECT_EQ(MessageOf([&] { tw::ClientPictures(dir.Path(), tw::DataKind::Art, tw::ClientFolder::MulFiles); }),
              twtest::Native("Cannot open file ./mulfiles/artidx.mul"));
}

// A data file that shrinks while it is read: each slot's error names the slot.
TEST_F(ClientPair, AFileShrunkWhileReadNamesEachSlot)
{
    tw::ClientPictures pictures(dir.Path(), tw::DataKind::Gump, tw::ClientFolder::NewMulFiles);
    const auto entries = pictures.Entries();
    // The index was read before the data file shrank to 3 bytes, so slots 1 and 2 still point past
    // its new end.
    std::filesystem::resize_file(dir.Path() / "NewMulFiles/gumpart.mul", 3);
    tw::DecodedPicture picture;
    for (const int slot : {1, 2})
        EXPECT_EQ(MessageOf([&] { pictures.Decode(slot, entries[slot], picture); }),
                  twtest::Native("Slot x0000" + std::to_string(slot)
                                 + " of ./newmulfiles/gumpart.mul cannot be read: Unable to read from "
                                   "./newmulfiles/gumpart.mul"));
}

TEST(ClientPictures, ArtSlotsBelowX04000AreLandTiles)
{
    // 0x3FFF is the last art slot read as a land tile, and 0x4000 the first read as an item.
    EXPECT_EQ(tw::PictureKindOfSlot(tw::DataKind::Art, 0x3FFF), PictureKind::Tile);
    EXPECT_EQ(tw::PictureKindOfSlot(tw::DataKind::Art, 0x4000), PictureKind::Item);
    EXPECT_EQ(tw::PictureKindOfSlot(tw::DataKind::Texture, 5), PictureKind::Texture);
    // 16419 is 0x4023, written as x followed by five zero-padded hex digits.
    EXPECT_EQ(tw::SlotText(16419), "x04023");
}

} // namespace
