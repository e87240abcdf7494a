#include "patcher/DataFileWriter.h"
#include "patcher/InputFile.h"
#include "patcher/SlotTable.h"
#include "PatchFixture.h"

#include "common/AtomicFile.h"
#include "common/Error.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <random>

namespace tw {
namespace {

// Records how the new data file would be written.
class RecordingSink final : public DataSink {
public:
    void CopySource(std::uint64_t offset, std::uint64_t length) override
    {
        pieces.push_back("copy " + std::to_string(offset) + "+" + std::to_string(length));
    }
    void Write(std::span<const std::uint8_t> bytes) override
    {
        pieces.push_back("write " + std::string(bytes.begin(), bytes.end()));
    }
    std::vector<std::string> pieces;
};

TEST(SlotTable, CopiesRunsOfConsecutiveBlobsInLargePieces)
{
    constexpr std::int32_t mib = 1 << 20;
    auto source = twtest::FreeSlots(20);
    source[0] = {0, 10, 0};
    source[1] = {10, 5, 0};        // follows slot 0
    source[2] = {-1, 5, 0};        // a free slot does not break the run
    source[3] = {999, 0, 0};       // nor does an empty blob
    source[4] = {15, 5, 0};
    source[5] = {40, 5, 0};        // a gap starts a new run
    source[6] = {45, 5, 0};        // patched below: the run ends before it
    source[7] = {50, 5, 0};
    source[8] = {0, 10, 0};        // backwards
    source[9] = {100, 10 * mib, 0};
    source[10] = {100 + 10 * mib, 6 * mib, 0}; // 16 MiB together: still one piece
    source[11] = {100 + 16 * mib, 1, 0};       // one byte more would pass the largest run
    SlotTable table(source);
    table.SetBlob(6, {'P', 'A', 'T'}, 77);

    RecordingSink sink;
    NullProgress progress;
    table.CheckNewDataSize(20, "data");
    const auto index = table.WriteNew(20, sink, progress);
    EXPECT_EQ(sink.pieces, (std::vector<std::string>{"copy 0+20", "copy 40+5", "write PAT", "copy 50+5", "copy 0+10",
                                                     "copy 100+16777216", "copy 16777316+1"}));
    LittleEndianReader reader(index);
    std::vector<IndexEntry> written;
    while (reader.Remaining() > 0)
        written.push_back(ReadIndexEntry(reader));
    ASSERT_EQ(written.size(), 20u);
    EXPECT_EQ(written[2], (IndexEntry{-1, -1, 0}));
    EXPECT_EQ(written[3], (IndexEntry{15, 0, 0}));
    EXPECT_EQ(written[6], (IndexEntry{25, 3, 77}));
    EXPECT_EQ(written[11], (IndexEntry{43 + 16 * mib, 1, 0}));
}

TEST(SlotTable, NewDataFileUpTo2GiBMinusOne)
{
    constexpr std::int32_t half = 1 << 30;
    auto source = twtest::FreeSlots(4);
    source[0] = {0, half, 0};
    source[1] = {0, half - 1, 0};
    source[3] = {0, 0, 0};
    SlotTable table(source);
    EXPECT_NO_THROW(table.CheckNewDataSize(4, "./new.mul")); // 2^31 - 1 bytes
    table.SetBlob(2, {'x'}, 0);
    EXPECT_NO_THROW(table.CheckNewDataSize(2, "./new.mul"));
    try {
        table.CheckNewDataSize(4, "./new.mul");
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "./new.mul would pass 2147483647 bytes at slot 2");
    }
}

std::string RandomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

TEST(DataFileWriter, KernelAndStagedCopiesGiveTheSameBytes)
{
    twtest::TempDir dir;
    const std::string source = RandomBytes(3u << 20, 7);
    dir.Write("source.mul", source);
    const std::string blob = RandomBytes(700u << 10, 8);
    for (const CopyMethod method : {CopyMethod::Best, CopyMethod::Buffered}) {
        InputFile input(dir.Path() / "source.mul", "./source.mul");
        EXPECT_EQ(input.Size(), source.size());
        AtomicFile out(dir.Path() / "out.mul", "./out.mul");
        DataFileWriter writer(input, out, method);
        std::string expected;
        const auto copy = [&](std::uint64_t offset, std::uint64_t length) {
            writer.CopySource(offset, length);
            expected += source.substr(offset, length);
        };
        const auto write = [&](const std::string& bytes) {
            writer.Write({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
            expected += bytes;
        };
        copy(0, 1u << 20);   // source and target offsets agree: in the kernel
        write("abc");
        copy(3, 600u << 10); // still in step
        copy(100, 300u << 10); // out of step: staged
        write(blob);
        copy(17, 5);
        copy((3u << 20) - 1, 1);
        write("");
        copy(1234, 1234567);
        writer.Finish();
        EXPECT_EQ(out.Size(), expected.size());
        out.Commit();
        EXPECT_TRUE(dir.Read("out.mul") == expected);
        if (method == CopyMethod::Buffered) {
            EXPECT_EQ(writer.KernelCopied(), 0u);
        } else {
#ifdef __linux__
            EXPECT_GE(writer.KernelCopied(), (1u << 20) + (600u << 10));
#endif
        }
    }
}

// Small blobs that lie back to back in the source are one run: copied in the
// kernel where one long run would be, and in the same order around the
// blobs written between them.
TEST(DataFileWriter, BackToBackRunsAreJoined)
{
    twtest::TempDir dir;
    const std::string source = RandomBytes(1u << 20, 9);
    dir.Write("source.mul", source);
    for (const CopyMethod method : {CopyMethod::Best, CopyMethod::Buffered}) {
        InputFile input(dir.Path() / "source.mul", "./source.mul");
        AtomicFile out(dir.Path() / "out.mul", "./out.mul");
        DataFileWriter writer(input, out, method);
        std::string expected;
        for (std::uint64_t offset = 0; offset < (600u << 10); offset += 3000) {
            writer.CopySource(offset, 3000);
            expected += source.substr(offset, 3000);
        }
        writer.Write({reinterpret_cast<const std::uint8_t*>("new"), 3});
        writer.CopySource(600u << 10, 10);
        writer.CopySource(5, 7);
        writer.CopySource(12, 0);
        writer.CopySource(12, 1);
        writer.Finish();
        expected += "new" + source.substr(600u << 10, 10) + source.substr(5, 8);
        out.Commit();
        EXPECT_TRUE(dir.Read("out.mul") == expected);
#ifdef __linux__
        EXPECT_EQ(writer.KernelCopied(), method == CopyMethod::Best ? 600u * 1024u / 3000u * 3000u + 3000u : 0u);
#endif
    }
}

TEST(InputFile, Failures)
{
    twtest::TempDir dir;
    dir.Write("short.mul", std::string(300u << 10, 's'));
    dir.Mkdir("folder");
    for (const CopyMethod method : {CopyMethod::Best, CopyMethod::Buffered}) {
        InputFile input(dir.Path() / "short.mul", "./short.mul");
        AtomicFile out(dir.Path() / "out.mul", "./out.mul");
        DataFileWriter writer(input, out, method);
        try {
            // A run is copied when it can grow no more: at the latest by Finish.
            writer.CopySource(0, 400u << 10);
            writer.Finish();
            ADD_FAILURE() << "no error";
        } catch (const Error& error) {
            EXPECT_STREQ(error.what(), "Unable to read from ./short.mul");
        }
    }
    std::vector<std::string> names{"missing.mul", "folder"};
#ifndef _WIN32
    // A named pipe is refused at once, without waiting for a writer.
    ASSERT_EQ(::mkfifo((dir.Path() / "pipe").c_str(), 0600), 0);
    names.push_back("pipe");
#else
    // A device name is a device in every folder: never read as a file.
    names.push_back("NUL");
#endif
    for (const std::string& name : names) {
        try {
            InputFile input(dir.Path() / name, name);
            ADD_FAILURE() << "no error for " << name;
        } catch (const Error& error) {
            EXPECT_EQ(error.what(), "Cannot open file " + name);
            EXPECT_EQ(error.Detail(), name == "missing.mul" ? "" : name + " is not a regular file");
        }
    }
}

} // namespace
} // namespace tw
