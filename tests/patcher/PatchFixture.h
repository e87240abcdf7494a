#pragma once

#include "patcher/DataKind.h"
#include "patcher/IndexEntry.h"

#include "common/Progress.h"
#include "support/ClientIndex.h"
#include "support/TempDir.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace twtest {

inline constexpr std::string_view kDefaultKey = "tilewright keeps faith";

// A check that takes every blob, for the engine's own tests, whose blobs are
// short words rather than pictures; the picture check itself is tested with
// real pictures in the codec's and the command line's tests.
inline void AnyBlob(tw::DataKind, int, std::span<const std::uint8_t>, std::int32_t, const std::string&) {}

// The inverse of Descramble: what the encoding service delivers for plain.
inline std::string Scramble(std::string plain, std::string_view key = kDefaultKey)
{
    const std::size_t p = plain.size() % (key.size() + 1);
    const auto k = p < key.size() ? static_cast<std::uint8_t>(key[p]) : std::uint8_t{0};
    for (std::size_t i = 0; i < plain.size(); ++i) {
        const auto j = static_cast<std::uint32_t>(i);
        plain[i] = static_cast<char>(static_cast<std::uint8_t>(plain[i]) + static_cast<std::uint8_t>(j * j + j) + k);
    }
    return plain;
}

// Every entry under folder (hidden ones too), by its path relative to folder
// in UTF-8: a file's bytes, "<dir>" for a folder, "-> target" for a symbolic
// link, which is not followed.
inline std::map<std::string, std::string> Listing(const std::filesystem::path& folder)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const std::u8string name = it->path().lexically_relative(folder).u8string();
        entries[std::string(name.begin(), name.end())] = it->is_symlink() ? "-> " + fs::read_symlink(it->path()).string()
            : it->is_directory()                                        ? "<dir>"
                                                                        : TempDir::ReadFile(it->path());
    }
    return entries;
}

// mulfiles' texture pair of 4096 slots of slotBytes each, slot i filled with
// the letter 'a' + i % 26 and holding i as its extra; with slots of 1 KiB
// (4 MiB of data) a patch run lasts long enough to be killed at any moment.
inline void WriteLetteredTexturePair(const TempDir& dir, int slotBytes)
{
    std::vector<tw::IndexEntry> entries;
    std::string data;
    for (int i = 0; i < 4096; ++i) {
        entries.push_back({static_cast<std::int32_t>(data.size()), slotBytes, i});
        data += std::string(static_cast<std::size_t>(slotBytes), static_cast<char>('a' + i % 26));
    }
    dir.Write("mulfiles/texidx.mul", IndexBytes(entries));
    dir.Write("mulfiles/texmaps.mul", data);
}

// Every regular file under folder with its bytes, by path relative to folder.
inline std::map<std::string, std::string> Snapshot(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> files;
    if (!std::filesystem::exists(folder))
        return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[std::filesystem::relative(entry.path(), folder).string()] = TempDir::ReadFile(entry.path());
    return files;
}

// Records what a run reports, to check its two phases.
class RecordingProgress final : public tw::Progress {
public:
    void Start(int steps) override { phases.push_back({steps, 0}); }
    void Step() override { ++phases.back().second; }
    std::vector<std::pair<int, int>> phases; // {steps announced, steps taken}
};

} // namespace twtest
