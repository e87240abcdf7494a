// The codec benchmark's two halves:
//   codec_bench make DIR MIB      builds DIR/mulfiles with a gump pair and an
//                                 art pair whose blobs add up to MIB MiB, every
//                                 picture made by the encoder
//   codec_bench decode DIR KIND   decodes every used slot of KIND (art, gump,
//                                 texture) in DIR/mulfiles and discards it
// bench/codec-bench.sh makes the pair with it; decode is kept for profiling
// the drawing decoders alone (tilewright-cli verify checks without drawing).
#include "codec/ClientPictures.h"
#include "common/Error.h"
#include "patcher/IndexEntry.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace {

namespace fs = std::filesystem;

// xorshift: fast enough that making the pictures costs little next to encoding them.
struct Random {
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::uint32_t Next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<std::uint32_t>(state >> 16);
    }
    int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint32_t>(n)); }
};

constexpr std::uint32_t kTransparent = 0xFF00FF;

// A picture in bands, so decoding meets every kind of work: a flat area
// (long pairs and runs), noise (a pair or a colour word per pixel), short runs
// of two to five pixels, and transparent stretches that split item runs.
std::vector<std::uint32_t> MakePicture(Random& random, int width, int height)
{
    std::vector<std::uint32_t> colours(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    const std::uint32_t flat = random.Next() & 0xFFFFFF;
    for (int y = 0; y < height; ++y) {
        std::uint32_t* row = colours.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        const int band = (y * 4 / height + static_cast<int>(random.Next() % 2)) % 4;
        int x = 0;
        while (x < width) {
            int run = 1;
            std::uint32_t colour = flat;
            switch (band) {
            case 0: // flat with a transparent margin
                run = width;
                break;
            case 1: // noise
                colour = random.Next() & 0xFFFFFF;
                break;
            case 2: // short runs
                run = 2 + random.Below(4);
                colour = random.Next() & 0xFFFFFF;
                break;
            default: // transparent stretches between short opaque ones
                run = 1 + random.Below(8);
                colour = random.Below(2) ? kTransparent : random.Next() & 0xFFFFFF;
                break;
            }
            for (int i = 0; i < run && x < width; ++i, ++x)
                row[x] = (band == 0 && (x < 3 || x >= width - 3)) ? kTransparent : colour;
        }
    }
    return colours;
}

void WritePair(const fs::path& folder, const std::string& index, const std::string& data, tw::PictureKind kind,
               int firstSlot, int slots, std::uint64_t bytes, Random& random)
{
    std::ofstream out(folder / data, std::ios::binary | std::ios::trunc);
    std::vector<tw::IndexEntry> entries(static_cast<std::size_t>(slots), tw::IndexEntry{-1, -1, 0});
    std::uint64_t written = 0;
    int used = 0;
    for (int slot = firstSlot; slot < slots && written < bytes; ++slot) {
        if (random.Below(8) == 0)
            continue; // a free slot now and then
        const int width = kind == tw::PictureKind::Gump ? 64 + random.Below(400) : 44 + random.Below(100);
        const int height = kind == tw::PictureKind::Gump ? 64 + random.Below(400) : 44 + random.Below(120);
        const std::vector<std::uint32_t> colours = MakePicture(random, width, height);
        const tw::EncodedPicture encoded = tw::EncodePicture(kind, {width, height, colours}, kTransparent, "bench");
        entries[static_cast<std::size_t>(slot)] = {static_cast<std::int32_t>(written),
                                                   static_cast<std::int32_t>(encoded.blob.size()), encoded.extra};
        out.write(reinterpret_cast<const char*>(encoded.blob.data()), static_cast<std::streamsize>(encoded.blob.size()));
        written += encoded.blob.size();
        ++used;
    }
    std::vector<std::uint8_t> indexBytes(entries.size() * tw::kIndexEntrySize);
    tw::LittleEndianWriter writer(indexBytes);
    for (const tw::IndexEntry& entry : entries)
        tw::WriteIndexEntry(writer, entry);
    std::ofstream(folder / index, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(indexBytes.data()), static_cast<std::streamsize>(indexBytes.size()));
    if (!out.flush())
        throw std::runtime_error("cannot write " + (folder / data).string());
    std::cout << data << ": " << used << " pictures, " << written << " bytes\n";
}

int Make(const fs::path& root, std::uint64_t mib)
{
    const fs::path folder = root / "mulfiles";
    fs::create_directories(folder);
    Random random;
    const std::uint64_t total = mib << 20;
    WritePair(folder, "gumpidx.mul", "gumpart.mul", tw::PictureKind::Gump, 0, 65536, total - total / 4, random);
    WritePair(folder, "artidx.mul", "art.mul", tw::PictureKind::Item, 0x4000, 65536, total / 4, random);
    return 0;
}

int Decode(const fs::path& root, const std::string& word)
{
    const auto kind = tw::DataKindFromName(word);
    if (!kind) {
        std::cerr << "codec_bench: unknown kind " << word << "\n";
        return 2;
    }
    tw::ClientPictures pictures(root, *kind, tw::ClientFolder::MulFiles);
    const std::vector<tw::IndexEntry> entries = pictures.Entries();
    tw::DecodedPicture picture;
    std::uint64_t pixels = 0;
    std::uint32_t check = 0;
    int decoded = 0;
    int failed = 0;
    for (int slot = 0; slot < static_cast<int>(entries.size()); ++slot) {
        if (!tw::ClientPictures::Used(entries[static_cast<std::size_t>(slot)]))
            continue;
        try {
            pictures.Decode(slot, entries[static_cast<std::size_t>(slot)], picture);
        } catch (const tw::Error& error) {
            std::cerr << error.what() << '\n';
            ++failed;
            continue;
        }
        ++decoded;
        pixels += picture.pixels.size();
        check ^= picture.pixels[picture.pixels.size() / 2]; // keeps the work from being dropped
    }
    std::cout << word << ": " << decoded << " pictures, " << pixels << " pixels decoded (check " << check << ")\n";
    return failed == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        if (argc == 4 && std::string(argv[1]) == "make")
            return Make(argv[2], std::strtoull(argv[3], nullptr, 10));
        if (argc == 4 && std::string(argv[1]) == "decode")
            return Decode(argv[2], argv[3]);
    } catch (const std::exception& error) {
        std::cerr << "codec_bench: " << error.what() << '\n';
        return 1;
    }
    std::cerr << "usage: codec_bench make DIR MIB | codec_bench decode DIR art|texture|gump\n";
    return 2;
}
