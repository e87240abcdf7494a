#include "SlotBrowser.h"

#include "common/ByteOrder.h"
#include "common/Error.h"
#include "common/Numbers.h"
#include "common/Paths.h"
#include "common/Platform.h"
#include "common/WorkingFolder.h"
#include "patcher/InputFile.h"
#include "patcher/PatchList.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <system_error>

namespace tw {

namespace {

// Blobs are compared in pieces of this size, so a comparison holds two of
// them whatever the blobs' lengths.
constexpr std::size_t kComparePiece = 1u << 20;

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool AllOf(std::string_view text, bool (*test)(char))
{
    return !text.empty() && std::all_of(text.begin(), text.end(), test);
}

bool IsFile(const std::filesystem::path& path)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// Size, time of the last write and file id of path, or "-" when it is not there.
std::string StampOf(const std::filesystem::path& path)
{
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status))
        return "-";
    const auto size = std::filesystem::file_size(path, ec);
    const auto time = std::filesystem::last_write_time(path, ec);
    const auto canonical = platform::Utf8Of(std::filesystem::canonical(path, ec));
    return std::to_string(size) + "@" + std::to_string(time.time_since_epoch().count()) + "@" + canonical;
}

} // namespace

std::string_view FolderName(ClientFolder folder)
{
    return folder == ClientFolder::mulfiles ? workfolder::kClient : workfolder::kNewClient;
}

ClientFolder OtherFolder(ClientFolder folder)
{
    return folder == ClientFolder::mulfiles ? ClientFolder::newmulfiles : ClientFolder::mulfiles;
}

SourceSlots ReadSourceSlots(const std::filesystem::path& root, DataKind kind, ClientFolder folder)
{
    const int records = InfoOf(kind).records;
    SourceSlots slots;
    slots.entries.assign(static_cast<std::size_t>(records), IndexEntry{-1, -1, 0});
    slots.states.assign(static_cast<std::size_t>(records), SlotState::Missing);
    std::vector<std::string> problems;
    std::uint64_t dataSize = 0;

    const std::string indexBuilt = ClientIndexPath(kind, folder);
    const std::string dataBuilt = ClientDataPath(kind, folder);
    const std::filesystem::path indexPath = ResolvePath(root, indexBuilt);
    const std::filesystem::path dataPath = ResolvePath(root, dataBuilt);
    slots.stamp = StampOf(indexPath) + "|" + StampOf(dataPath);

    if (IsFile(dataPath)) {
        try {
            dataSize = InputFile(dataPath, ShownPath(dataBuilt)).Size();
            slots.dataFound = true;
        } catch (const Error& error) {
            problems.push_back(error.what());
        }
    }

    if (!IsFile(indexPath)) {
        problems.insert(problems.begin(), CannotOpenFile(ShownPath(indexBuilt)));
    } else {
        try {
            const InputFile index(indexPath, ShownPath(indexBuilt));
            // Only the kind's records are read, however long the file claims to be.
            const std::uint64_t wanted = static_cast<std::uint64_t>(records) * kIndexEntrySize;
            const std::uint64_t whole = std::min(index.Size(), wanted) / kIndexEntrySize;
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(whole * kIndexEntrySize));
            index.ReadAt(0, bytes);
            LittleEndianReader reader(bytes);
            slots.held = static_cast<int>(whole);
            for (int i = 0; i < slots.held; ++i)
                slots.entries[static_cast<std::size_t>(i)] = ReadIndexEntry(reader);
            slots.indexFound = true;
            if (slots.held < records)
                problems.insert(problems.begin(), index.Shown() + " is too short: it holds " + std::to_string(slots.held)
                                                      + " of " + std::to_string(records) + " records");
        } catch (const Error& error) {
            problems.insert(problems.begin(), error.what());
        }
    }
    if (slots.indexFound && !slots.dataFound && problems.empty())
        problems.push_back(CannotOpenFile(ShownPath(dataBuilt)));

    int outside = 0;
    for (int i = 0; i < slots.held; ++i) {
        const IndexEntry& entry = slots.entries[static_cast<std::size_t>(i)];
        SlotState state = SlotState::Used;
        if (!entry.HasBlob())
            state = SlotState::Free;
        else if (entry.offset < 0 || entry.length < 0)
            state = SlotState::Broken;
        else if (entry.length == 0)
            state = SlotState::Empty;
        else if (!slots.dataFound
                 || static_cast<std::uint64_t>(entry.offset) + static_cast<std::uint64_t>(entry.length) > dataSize)
            state = SlotState::Broken;
        if (state == SlotState::Broken)
            ++outside;
        slots.states[static_cast<std::size_t>(i)] = state;
    }
    if (outside > 0 && slots.dataFound)
        problems.push_back(std::to_string(outside) + (outside == 1 ? " record reaches" : " records reach")
                           + " outside " + ShownPath(dataBuilt));

    for (const std::string& problem : problems) {
        if (!slots.problem.empty())
            slots.problem += "; ";
        slots.problem += problem;
    }
    return slots;
}

std::string SlotIdText(int slot, HoleStyle style)
{
    if (style == HoleStyle::DecValue)
        return DecDigits(static_cast<std::uint32_t>(slot));
    return SlotText(slot);
}

std::optional<FinishedTarget> TargetOfFinishedName(std::string_view name)
{
    const auto picture = PictureKindFromFileName(name);
    if (!picture)
        return std::nullopt;
    FinishedTarget target;
    target.picture = *picture;
    int first = 0;
    int last = 65535;
    switch (*picture) {
    case PictureKind::item:
        target.kind = DataKind::art;
        first = static_cast<int>(kFirstItemRecord);
        break;
    case PictureKind::tile:
        target.kind = DataKind::art;
        last = static_cast<int>(kFirstItemRecord) - 1;
        break;
    case PictureKind::texture:
        target.kind = DataKind::texture;
        last = InfoOf(DataKind::texture).records - 1;
        break;
    case PictureKind::gump:
        target.kind = DataKind::gump;
        break;
    }
    const std::string_view head = name.substr(0, std::min<std::size_t>(5, name.size()));
    const auto fits = [&](std::int64_t id) { return id >= first && id <= last; };
    if (head.size() == 5 && AllOf(head, IsHex) && fits(HexStrToInt(head))) {
        target.slot = static_cast<int>(HexStrToInt(head));
        target.reading = ConfigIdSource::HexName;
    } else if (const auto value = ParseIntText(head); value && fits(*value)) {
        target.slot = *value;
        target.reading = ConfigIdSource::DecName;
    }
    return target;
}

std::optional<PatchLine> FirstSlotLine(const std::vector<std::string>& lines)
{
    for (const std::string& text : lines) {
        try {
            if (auto line = ParsePatchLine(text))
                return line;
        } catch (const Error&) {
            // A run stops at this line; the user may still want the next.
        }
    }
    return std::nullopt;
}

std::string PatchListLineFor(int slot, std::string_view finishedName)
{
    std::string line = SlotIdText(slot, HoleStyle::HexValue);
    if (!finishedName.empty())
        line += " " + std::string(finishedName);
    return line;
}

std::optional<int> FindSlot(const std::vector<SlotState>& states, int from, int step, SlotState wanted)
{
    const int count = static_cast<int>(states.size());
    for (int slot = from + step; slot >= 0 && slot < count; slot += step)
        if (states[static_cast<std::size_t>(slot)] == wanted)
            return slot;
    return std::nullopt;
}

SlotComparer::SlotComparer(const std::filesystem::path& root, DataKind kind, const SourceSlots& a,
                           const SourceSlots& b)
    : m_a(a), m_b(b)
{
    if (a.dataFound)
        m_dataA.emplace(ResolvePath(root, SourceDataPath(kind)), ShownPath(SourceDataPath(kind)));
    if (b.dataFound)
        m_dataB.emplace(ResolvePath(root, NewDataPath(kind)), ShownPath(NewDataPath(kind)));
}

bool SlotComparer::Differs(int slot)
{
    const auto i = static_cast<std::size_t>(slot);
    const SlotState stateA = m_a.states[i];
    const SlotState stateB = m_b.states[i];
    if (stateA != stateB)
        return true;
    if (stateA != SlotState::Used && stateA != SlotState::Empty)
        return false; // free in both, or unreadable in both
    const IndexEntry& a = m_a.entries[i];
    const IndexEntry& b = m_b.entries[i];
    if (a.length != b.length || a.extra != b.extra)
        return true;
    if (!m_dataA || !m_dataB)
        return false;
    // The files may have changed since the records were read: a short read is an error, not a difference.
    auto left = static_cast<std::uint64_t>(a.length);
    std::uint64_t offsetA = static_cast<std::uint64_t>(a.offset);
    std::uint64_t offsetB = static_cast<std::uint64_t>(b.offset);
    while (left > 0) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, kComparePiece));
        m_bufferA.resize(piece);
        m_bufferB.resize(piece);
        m_dataA->ReadAt(offsetA, m_bufferA);
        m_dataB->ReadAt(offsetB, m_bufferB);
        if (std::memcmp(m_bufferA.data(), m_bufferB.data(), piece) != 0)
            return true;
        left -= piece;
        offsetA += piece;
        offsetB += piece;
    }
    return false;
}

std::optional<int> SlotComparer::Next(int from, int step, const std::atomic<bool>* stop)
{
    const int count = static_cast<int>(m_a.states.size());
    for (int slot = from + step; slot >= 0 && slot < count; slot += step) {
        if (stop && stop->load(std::memory_order_relaxed))
            return std::nullopt;
        if (Differs(slot))
            return slot;
    }
    return std::nullopt;
}

} // namespace tw
