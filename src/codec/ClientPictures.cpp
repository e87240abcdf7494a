#include "ClientPictures.h"

#include "common/Error.h"
#include "common/Numbers.h"
#include "common/Paths.h"

#include <algorithm>

namespace tw {

namespace {

// Blobs are read in pieces of at least this much, so a run of small blobs
// costs one read, not one per blob.
constexpr std::size_t kWindowSize = 1u << 20;

} // namespace

std::string ClientIndexPath(DataKind kind, ClientFolder folder)
{
    return folder == ClientFolder::MulFiles ? SourceIndexPath(kind) : NewIndexPath(kind);
}

std::string ClientDataPath(DataKind kind, ClientFolder folder)
{
    return folder == ClientFolder::MulFiles ? SourceDataPath(kind) : NewDataPath(kind);
}

PictureKind PictureKindOfSlot(DataKind kind, int slot)
{
    switch (kind) {
    case DataKind::Art:
        return slot < static_cast<int>(kFirstItemRecord) ? PictureKind::Tile : PictureKind::Item;
    case DataKind::Texture:
        return PictureKind::Texture;
    case DataKind::Gump:
        return PictureKind::Gump;
    }
    return PictureKind::Item;
}

std::string SlotText(int slot) { return "x" + HexDigits(static_cast<std::uint32_t>(slot), 5); }

ClientPictures::ClientPictures(const std::filesystem::path& root, DataKind kind, ClientFolder folder)
    : m_kind(kind),
      m_indexPath(ResolvePath(root, ClientIndexPath(kind, folder))),
      m_dataPath(ResolvePath(root, ClientDataPath(kind, folder))),
      m_index(m_indexPath, ShownPath(ClientIndexPath(kind, folder))),
      m_data(m_dataPath, ShownPath(ClientDataPath(kind, folder)))
{
}

int ClientPictures::Slots() const { return InfoOf(m_kind).records; }

std::string ClientPictures::SlotName(int slot) const { return "Slot " + SlotText(slot) + " of " + m_data.Shown(); }

IndexEntry ClientPictures::Entry(int slot) const
{
    const std::uint64_t end = (static_cast<std::uint64_t>(slot) + 1) * kIndexEntrySize;
    if (m_index.Size() < end)
        throw Error(m_index.Shown() + " is too short: it holds " + std::to_string(m_index.Size()) + " bytes, slot "
                    + SlotText(slot) + " needs " + std::to_string(end))
            .At(m_index.Shown());
    std::uint8_t record[kIndexEntrySize];
    m_index.ReadAt(end - kIndexEntrySize, record);
    LittleEndianReader reader(record);
    return ReadIndexEntry(reader);
}

void ClientPictures::ForEachUsed(const std::vector<IndexEntry>& entries, Progress& progress,
                                 const std::function<bool(int, const IndexEntry&)>& visit)
{
    progress.Start(static_cast<int>(entries.size()));
    for (int slot = 0; slot < static_cast<int>(entries.size()); ++slot) {
        progress.Step();
        const IndexEntry& entry = entries[static_cast<std::size_t>(slot)];
        if (Used(entry) && !visit(slot, entry))
            return;
    }
}

std::vector<IndexEntry> ClientPictures::Entries() const
{
    const auto records = static_cast<std::uint64_t>(Slots());
    if (m_index.Size() < records * kIndexEntrySize)
        throw Error(m_index.Shown() + " is too short: it holds " + std::to_string(m_index.Size()) + " bytes, "
                    + std::to_string(records) + " records need " + std::to_string(records * kIndexEntrySize))
            .At(m_index.Shown());
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(records * kIndexEntrySize));
    m_index.ReadAt(0, bytes);
    LittleEndianReader reader(bytes);
    std::vector<IndexEntry> entries;
    entries.reserve(static_cast<std::size_t>(records));
    for (std::uint64_t i = 0; i < records; ++i)
        entries.push_back(ReadIndexEntry(reader));
    return entries;
}

std::span<const std::uint8_t> ClientPictures::Read(std::uint64_t offset, std::size_t length)
{
    if (offset >= m_windowStart && offset + length <= m_windowStart + m_windowSize)
        return {m_window.data() + (offset - m_windowStart), length};
    // A new window from the blob on: as much of the file as fits, at least the blob.
    const std::size_t want = std::max(length, kWindowSize);
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(want, m_data.Size() - offset));
    // A large blob grows the window once; it stays, bounded by BlobReadLimit.
    if (m_window.size() < size)
        m_window.resize(size);
    m_windowStart = offset;
    m_windowSize = 0;
    m_data.ReadAt(offset, {m_window.data(), size});
    m_windowSize = size;
    return {m_window.data(), length};
}

std::span<const std::uint8_t> ClientPictures::Blob(int slot, const IndexEntry& entry, const std::string& name)
{
    // name is the slot in the data file (SlotName).
    const std::string& data = m_data.Shown();
    if (!entry.HasBlob())
        throw Error(name + " is free").At(data);
    if (entry.offset < 0 || entry.length < 0)
        throw Error(name + " is not valid in " + m_index.Shown() + ": offset " + std::to_string(entry.offset)
                    + ", length " + std::to_string(entry.length))
            .At(m_index.Shown());
    if (entry.length == 0)
        throw Error(name + " is empty").At(data);
    const auto offset = static_cast<std::uint64_t>(entry.offset);
    const auto length = static_cast<std::uint64_t>(entry.length);
    if (offset + length > m_data.Size())
        throw Error(name + " reaches past the end of the file: offset " + std::to_string(offset) + ", length "
                    + std::to_string(length) + ", file size " + std::to_string(m_data.Size()))
            .At(data);
    const PictureKind kind = PictureKindOfSlot(m_kind, slot);
    try {
        return Read(offset, BlobBytesToRead(kind, length, name));
    } catch (const Error& error) {
        // The file may have changed since it was opened (a shrunk file ends
        // early): the message names the slot, so each one tells its own.
        if (std::string_view(error.what()).starts_with(name))
            throw;
        throw Error(name + " cannot be read: " + error.what(), error).At(data);
    }
}

void ClientPictures::Decode(int slot, const IndexEntry& entry, DecodedPicture& out)
{
    const std::string name = SlotName(slot);
    DecodePicture(PictureKindOfSlot(m_kind, slot), Blob(slot, entry, name), entry.extra, name, out);
}

void ClientPictures::Check(int slot, const IndexEntry& entry)
{
    const std::string name = SlotName(slot);
    CheckPicture(PictureKindOfSlot(m_kind, slot), Blob(slot, entry, name), entry.extra, name);
}

PictureSize ClientPictures::DecodeToFit(int slot, const IndexEntry& entry, int box, DecodedPicture& out)
{
    const std::string name = SlotName(slot);
    return DecodePictureToFit(PictureKindOfSlot(m_kind, slot), Blob(slot, entry, name), entry.extra, name, box, out);
}

} // namespace tw
