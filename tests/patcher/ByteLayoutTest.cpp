/*
 * Checks the byte layouts the patcher reads: the DataKind table of record counts, paths and
 * endings, the 12-byte little-endian index entry, the checks ReadSourceIndex applies to each slot
 * against the data file's size, and the amounts Descramble subtracts. Index entries are built with
 * twtest::IndexBytes and fed in as raw bytes, so the reader sees what a file would hold. Errors
 * are compared by their full message, which names the index file, the slot and the numbers at
 * fault.
 */
#include "patcher/DataKind.h"
#include "patcher/Descramble.h"
#include "patcher/IndexEntry.h"
#include "PatchFixture.h"

#include "common/Error.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(DataKind, Table)
{
    EXPECT_EQ(InfoOf(DataKind::Art).records, 65536);
    EXPECT_EQ(InfoOf(DataKind::Texture).records, 4096);
    EXPECT_EQ(InfoOf(DataKind::Gump).records, 65536);
    EXPECT_EQ(SourceIndexPath(DataKind::Texture), ".\\mulfiles\\texidx.mul");
    EXPECT_EQ(NewDataPath(DataKind::Texture), ".\\newmulfiles\\texmaps.mul");
    EXPECT_EQ(SourceDataPath(DataKind::Gump), ".\\mulfiles\\gumpart.mul");
    EXPECT_EQ(PatchListPath(DataKind::Art), ".\\patch\\art.txt");
    EXPECT_EQ(EncodedPath("foo bar.item"), ".\\encoded\\foo bar.item");
    const auto& art = InfoOf(DataKind::Art).endings;
    // Art accepts exactly these two endings, in this order.
    EXPECT_EQ(std::vector<std::string_view>(art.begin(), art.end()), (std::vector<std::string_view>{".item", ".tile"}));
    EXPECT_EQ(InfoOf(DataKind::Gump).endings.front(), ".gump");
    EXPECT_EQ(DataKindFromName("texture"), DataKind::Texture);
    // Name lookup is case-sensitive: "texture" matches and "Art" does not.
    EXPECT_EQ(DataKindFromName("Art"), std::nullopt);
}

TEST(IndexEntry, ReadsAndWritesLittleEndianByteByByte)
{
    // Three int32 fields, low byte first: 0x12345678, then -1 as four 0xFF bytes, then 0x80200010,
    // whose top bit makes it negative as an int32.
    const std::vector<std::uint8_t> bytes{0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0x00, 0x20, 0x80};
    LittleEndianReader reader(bytes);
    const IndexEntry entry = ReadIndexEntry(reader);
    EXPECT_EQ(entry, (IndexEntry{0x12345678, -1, static_cast<std::int32_t>(0x80200010)}));
    EXPECT_FALSE(entry.HasBlob());
    // Each entry consumes exactly 12 bytes.
    EXPECT_EQ(reader.Remaining(), 0u);

    // The writer fills a 12-byte buffer of preset size, and the round trip must give back the
    // input bytes.
    std::vector<std::uint8_t> written(12);
    LittleEndianWriter writer(written);
    WriteIndexEntry(writer, entry);
    EXPECT_EQ(written, bytes);
}

TEST(IndexEntry, OnlyMinusOneMarksAFreeSlot)
{
    // An offset or a length of -1 frees the slot; any other value, even a negative one, counts as
    // a blob.
    EXPECT_FALSE((IndexEntry{-1, 5, 0}.HasBlob()));
    EXPECT_FALSE((IndexEntry{100, -1, 0}.HasBlob()));
    EXPECT_TRUE((IndexEntry{100, 0, 0}.HasBlob()));
    EXPECT_TRUE((IndexEntry{-2, 3, 0}.HasBlob())); // a blob, and a broken one
}

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(ReadSourceIndex, FreeSlotsAreNeverErrors)
{
    // Because -1 frees a slot, {-1, -7} and {100, -1} pass even though they would be broken as
    // blobs. {10, 0} is empty, and {0, 10} ends exactly at the data size of 10.
    const std::vector<IndexEntry> entries{{-1, 5, 1}, {-1, -7, 2}, {100, -1, 3}, {10, 0, 4}, {0, 10, 5}, {-1, -1, 6}};
    twtest::RecordingProgress progress;
    progress.Start(6);
    EXPECT_EQ(ReadSourceIndex(Bytes(twtest::IndexBytes(entries)), 6, 10, "idx", "dat", progress), entries);
    // The last progress phase reaches all 6 records.
    EXPECT_EQ(progress.phases.back().second, 6);
}

TEST(ReadSourceIndex, BrokenFilesNameFileAndSlot)
{
    struct Case {
        std::vector<IndexEntry> entries;
        int records;
        const char* message;
    };
    // Two entries give 24 bytes where 3 records need 36, so slot 2 is reported missing. In the
    // last case offset plus length is 4294967294, beyond the int32 range, and it must be reported
    // past the end instead of wrapping.
    const Case cases[] = {
        {{{0, 1, 0}, {1, 1, 0}}, 3, "./mulfiles/artidx.mul is too short: it holds 24 bytes, 3 records need 36; slot 2 is missing"},
        {{{0, 1, 0}, {-5, 3, 0}}, 2, "Slot 1 of ./mulfiles/artidx.mul is not valid: offset -5, length 3"},
        {{{0, -7, 0}}, 1, "Slot 0 of ./mulfiles/artidx.mul is not valid: offset 0, length -7"},
        {{{0, 1, 0}, {90, 11, 0}}, 2,
         "Slot 1 of ./mulfiles/artidx.mul reaches past the end of ./mulfiles/art.mul: offset 90, length 11, file size 100"},
        {{{0x7FFFFFFF, 0x7FFFFFFF, 0}}, 1,
         "Slot 0 of ./mulfiles/artidx.mul reaches past the end of ./mulfiles/art.mul: offset 2147483647, length 2147483647, file size 100"},
    };
    for (const Case& c : cases) {
        NullProgress progress;
        try {
            ReadSourceIndex(Bytes(twtest::IndexBytes(c.entries)), c.records, 100, "./mulfiles/artidx.mul",
                            "./mulfiles/art.mul", progress);
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const Error& error) {
            EXPECT_EQ(error.what(), std::string(c.message));
        }
    }
    // A blob that ends exactly at the end of the file is fine; a partial trailing record is not a record.
    NullProgress progress;
    // 12 bytes plus "abc" make 15. One record fits and the trailing 3 bytes are ignored, but two
    // records need 24, so the second call throws.
    EXPECT_NO_THROW(ReadSourceIndex(Bytes(twtest::IndexBytes({{90, 10, 0}}) + "abc"), 1, 100, "i", "d", progress));
    EXPECT_THROW(ReadSourceIndex(Bytes(twtest::IndexBytes({{90, 10, 0}}) + "abc"), 2, 100, "i", "d", progress), Error);
    // An empty blob reads no bytes, so its offset may lie anywhere past the end; a negative one is still broken.
    EXPECT_NO_THROW(ReadSourceIndex(Bytes(twtest::IndexBytes({{500, 0, 0}})), 1, 100, "i", "d", progress));
    EXPECT_THROW(ReadSourceIndex(Bytes(twtest::IndexBytes({{-5, 0, 0}})), 1, 100, "i", "d", progress), Error);
}

// The amount each position loses, with K = 0.
int Amount(const std::vector<std::uint8_t>& descrambledZeros, std::size_t i) { return (256 - descrambledZeros[i]) % 256; }

// With K = 0, position i loses i × (i + 1) mod 256: 15 × 16 = 240, 16 × 17 = 272 gives 16, and 17
// × 18 = 306 gives 50.
TEST(Descramble, PositionAmountsWithoutKeyByte)
{
    // 22 bytes, and 22 + 23 * 11 = 275 bytes, leave 22 when divided by 23: K = 0.
    std::vector<std::uint8_t> zeros(22);
    Descramble(zeros, twtest::kDefaultKey);
    const int expected[] = {0, 2, 6, 12, 20, 30, 42, 56, 72, 90, 110, 132, 156, 182, 210, 240, 16, 50, 86, 124};
    for (std::size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(Amount(zeros, i), expected[i]) << "position " << i;

    std::vector<std::uint8_t> longer(275);
    Descramble(longer, twtest::kDefaultKey);
    // 255 × 256 and 256 × 257 are multiples of 256, so both lose 0; 257 × 258 leaves 1 × 2 = 2.
    EXPECT_EQ(Amount(longer, 255), 0);
    EXPECT_EQ(Amount(longer, 256), 0);
    EXPECT_EQ(Amount(longer, 257), 2);
    // Position 19 loses the same 124 as in the 22-byte buffer, so once K is fixed the amount
    // depends only on the position.
    EXPECT_EQ(Amount(longer, 19), 124);
}

TEST(Descramble, KeyByteChosenByFileSize)
{
    const std::string key = "abcdefghijklmnopqrstuv";
    std::vector<std::uint8_t> first(22, 0x61);
    Descramble(first, key);
    EXPECT_EQ(first[0], 0x61); // K = 0 and position 0 subtracts nothing

    std::vector<std::uint8_t> bytes(23, 0x61);
    Descramble(bytes, key); // 23 mod 23 = 0: every byte loses 'a'
    EXPECT_EQ(bytes[0], 0);
    // Position 3 loses 'a' plus 3 × 4 = 12, so 0x61 − 0x61 − 12 wraps to −12.
    EXPECT_EQ(bytes[3], static_cast<std::uint8_t>(-12));

    std::vector<std::uint8_t> wraps(24, 0x00);
    Descramble(wraps, key); // p = 1: 'b' = 98
    EXPECT_EQ(wraps[0], static_cast<std::uint8_t>(-98));
    // Position 2 loses 'b' (98) plus 2 × 3 = 6.
    EXPECT_EQ(wraps[2], static_cast<std::uint8_t>(-98 - 6));

    // An empty buffer must be accepted and left empty.
    std::vector<std::uint8_t> empty;
    Descramble(empty, key);
    EXPECT_TRUE(empty.empty());

    const std::string plain = "a picture of a sword, with a blue hilt";
    const std::string scrambled = twtest::Scramble(plain, key);
    std::vector<std::uint8_t> buffer(scrambled.begin(), scrambled.end());
    // Descramble must exactly undo twtest::Scramble with the same key, whatever the text's length
    // picks as K.
    Descramble(buffer, key);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), plain);
}

} // namespace
} // namespace tw
