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
