/*
 * Reads a kind's index file in each of the two client folders into per-slot states, and turns
 * those states into the texts, moves and comparisons a slot browser window shows. ReadSourceSlots
 * does the reading: SlotBrowser::Reload calls it for mulfiles and newmulfiles and keeps both
 * results, which the later methods consult instead of reading the index files again. Describe and
 * DescribeFinished decode pictures on demand, cut down to a box, and turn what they throw into
 * text. SlotComparer compares one slot across the two results by state, length, extra and then
 * blob bytes; Detail uses it for a single slot, and DiffSearch wraps it in a function that works
 * on copies of the records, so it can run on another thread while Reload replaces the members.
 */
#include "SlotBrowser.h"

#include "codec/FinishedFile.h"
#include "common/ByteOrder.h"
#include "common/Error.h"
#include "common/Numbers.h"
#include "common/Paths.h"
#include "common/Platform.h"
#include "common/WorkingFolder.h"
#include "patcher/InputFile.h"
#include "patcher/NewPair.h"
#include "patcher/PatchList.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

namespace tw {

namespace {

// Blobs are compared in pieces of this size, so a comparison holds two of
// them whatever the blobs' lengths.
constexpr std::size_t kComparePiece = 1u << 20;

// The cast to unsigned char keeps std::isxdigit defined for chars with the high bit set, which
// would otherwise arrive as negative values.
bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool AllOf(std::string_view text, bool (*test)(char))
{
    // An empty text fails here, although std::all_of alone is true for an empty range, so a
    // missing name prefix never passes as hex.
    return !text.empty() && std::all_of(text.begin(), text.end(), test);
}

bool IsFile(const std::filesystem::path& path)
{
    // The error_code overload makes a path that cannot be inspected count as no file instead of
    // throwing.
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// Size, time of the last write and file id of path, or "-" when it is not there.
std::string StampOf(const std::filesystem::path& path)
{
    std::error_code ec;
    // std::filesystem::status follows symlinks, so a link whose target is gone also gives "-".
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status))
        return "-";
    const auto size = std::filesystem::file_size(path, ec);
    const auto time = std::filesystem::last_write_time(path, ec);
    // The canonical path is part of the stamp, so pointing the path at another file changes it
    // even when size and write time match.
    const auto canonical = platform::Utf8Of(std::filesystem::canonical(path, ec));
    return std::to_string(size) + "@" + std::to_string(time.time_since_epoch().count()) + "@" + canonical;
}

std::string Folder(ClientFolder folder) { return std::string(FolderName(folder)); }

// Only exactly 1 is singular: "1 byte", "0 bytes", "2 bytes".
std::string Bytes(std::int64_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

// "extra 0x0000002A (42)"
std::string ExtraText(std::int32_t extra)
{
    // Eight hex digits plus the terminator; a negative extra prints as its two's complement bits,
    // so -1 gives "extra 0xFFFFFFFF (-1)".
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(static_cast<std::uint32_t>(extra)));
    return "extra 0x" + std::string(hex) + " (" + std::to_string(extra) + ")";
}

std::string SizeText(const PictureSize& size)
{
    return std::to_string(size.width) + " x " + std::to_string(size.height) + " pixels";
}

// Only the sign of step counts here, and zero reads as "previous".
const char* Direction(int step) { return step > 0 ? "next" : "previous"; }
const char* Side(int step) { return step > 0 ? "after this one" : "before this one"; }

} // namespace

std::string_view FolderName(ClientFolder folder)
{
    // Any value but MulFiles names newmulfiles.
    return folder == ClientFolder::MulFiles ? workfolder::kClient : workfolder::kNewClient;
}

ClientFolder OtherFolder(ClientFolder folder)
{
    return folder == ClientFolder::MulFiles ? ClientFolder::NewMulFiles : ClientFolder::MulFiles;
}

std::string NoPairYetText(DataKind kind)
{
    return "no " + std::string(InfoOf(kind).name) + " pair yet (a patch run or a put makes it)";
}

SourceSlots ReadSourceSlots(const std::filesystem::path& root, DataKind kind, ClientFolder folder)
{
    const int records = InfoOf(kind).records;
    SourceSlots slots;
    // Every record starts as {-1, -1, 0} and Missing, so records past the end of a short or absent
    // index keep those values.
    slots.entries.assign(static_cast<std::size_t>(records), IndexEntry{-1, -1, 0});
    slots.states.assign(static_cast<std::size_t>(records), SlotState::Missing);
    std::vector<std::string> problems;
    std::uint64_t dataSize = 0;

    const std::string indexBuilt = ClientIndexPath(kind, folder);
    const std::string dataBuilt = ClientDataPath(kind, folder);
    const std::filesystem::path indexPath = ResolvePath(root, indexBuilt);
    const std::filesystem::path dataPath = ResolvePath(root, dataBuilt);
    // The stamp is taken from both files before anything is read, so a write during the read still
    // changes the next stamp.
    slots.stamp = StampOf(indexPath) + "|" + StampOf(dataPath);

    // Only the data file's size is needed here; when it cannot be opened the error is kept and the
    // index is still read.
    if (IsFile(dataPath)) {
        try {
            dataSize = InputFile(dataPath, ShownPath(dataBuilt)).Size();
            slots.dataFound = true;
        } catch (const Error& error) {
            problems.push_back(error.what());
        }
    }

    std::error_code ec;
    // symlink_status counts a dangling link as present, so only a pair with neither entry at all
    // is the quiet "not yet" case, which goes first among the problems.
    if (folder == ClientFolder::NewMulFiles && !std::filesystem::exists(std::filesystem::symlink_status(indexPath, ec))
        && !std::filesystem::exists(std::filesystem::symlink_status(dataPath, ec))) {
        // Not an error: a patch run or a put has not written the kind yet.
        problems.insert(problems.begin(), NoPairYetText(kind));
    } else if (!IsFile(indexPath)) {
        // Index trouble is inserted at the front so it is told before any data file trouble.
        problems.insert(problems.begin(), CannotOpenFile(ShownPath(indexBuilt)));
    } else {
        try {
            const InputFile index(indexPath, ShownPath(indexBuilt));
            // Only the kind's records are read, however long the file claims to be.
            const std::uint64_t wanted = static_cast<std::uint64_t>(records) * kIndexEntrySize;
            // A trailing partial record is dropped: an index of two and a half records' length
            // gives whole = 2, and one longer than the kind needs is cut to records.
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
    // A missing data file is told only when nothing else was, so it never follows the "no pair
    // yet" text or an index error.
    if (slots.indexFound && !slots.dataFound && problems.empty())
        problems.push_back(CannotOpenFile(ShownPath(dataBuilt)));

    int outside = 0;
    // Checks go in order: no blob, then negative fields, then zero length (Empty wherever its
    // offset points), then the end. The end is summed in 64 bits, so two large ints cannot
    // overflow: offset 100, length 50 against a 120-byte file gives 150 > 120, Broken.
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
    // Broken records are counted only when the data file exists; otherwise the missing file is
    // already the reason.
    if (outside > 0 && slots.dataFound)
        problems.push_back(std::to_string(outside) + (outside == 1 ? " record reaches" : " records reach")
                           + " outside " + ShownPath(dataBuilt));

    // Problems are joined with "; " in the order gathered, giving one line for the status.
    for (const std::string& problem : problems) {
        if (!slots.problem.empty())
            slots.problem += "; ";
        slots.problem += problem;
    }
    return slots;
}

std::string SlotIdText(int slot, HoleStyle style)
{
    // DecValue alone prints decimal; every other style goes through SlotText.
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
    // The default range 0 to 65535 is what a .gump keeps.
    int last = 65535;
    switch (*picture) {
    case PictureKind::Item:
        target.kind = DataKind::Art;
        // Items start at kFirstItemRecord and tiles end just below it, so one art index is split
        // between the two endings.
        first = static_cast<int>(kFirstItemRecord);
        break;
    case PictureKind::Tile:
        target.kind = DataKind::Art;
        last = static_cast<int>(kFirstItemRecord) - 1;
        break;
    case PictureKind::Texture:
        target.kind = DataKind::Texture;
        last = InfoOf(DataKind::Texture).records - 1;
        break;
    case PictureKind::Gump:
        target.kind = DataKind::Gump;
        break;
    }
    // Up to five characters; a shorter name gives a shorter head, which can only read as a decimal
    // number.
    const std::string_view head = name.substr(0, std::min<std::size_t>(5, name.size()));
    const auto fits = [&](std::int64_t id) { return id >= first && id <= last; };
    // Hex is tried first. "12345.gump" reads as hex 0x12345 = 74565, past 65535, so the decimal
    // reading 12345 is taken instead.
    if (head.size() == 5 && AllOf(head, IsHex) && fits(HexStrToInt(head))) {
        target.slot = static_cast<int>(HexStrToInt(head));
        target.reading = ConfigIdSource::HexName;
    } else if (const auto value = ParseIntText(head); value && fits(*value)) {
        target.slot = *value;
        target.reading = ConfigIdSource::DecName;
    }
    return target;
}

std::string NotFinishedText(std::string_view name)
{
    return std::string(name) + " is no finished file: its name ends in none of .item, .tile, .tex, .gump";
}

std::optional<PatchLine> FirstSlotLine(const std::vector<std::string>& lines)
{
    for (const std::string& text : lines) {
        // The first line that ParsePatchLine turns into a value wins; a line it rejects by
        // throwing is skipped like one it passes over.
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
    // Hex whatever the chosen notation, the form patch list lines take here.
    std::string line = SlotIdText(slot, HoleStyle::HexValue);
    if (!finishedName.empty())
        line += " " + std::string(finishedName);
    return line;
}

std::optional<int> FindSlot(const std::vector<SlotState>& states, int from, int step, SlotState wanted)
{
    const int count = static_cast<int>(states.size());
    // The walk starts one step past from, so from itself is never returned; from -1 with step 1
    // begins at slot 0, and the loop ends on leaving 0 to count - 1.
    for (int slot = from + step; slot >= 0 && slot < count; slot += step)
        if (states[static_cast<std::size_t>(slot)] == wanted)
            return slot;
    return std::nullopt;
}

// Both SourceSlots are held by reference and must outlive the comparer; a data file is opened only
// for a side whose data was found.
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
    // A different state is a difference; equal states other than Used and Empty (both Free, Broken
    // or Missing) count as the same.
    if (stateA != stateB)
        return true;
    if (stateA != SlotState::Used && stateA != SlotState::Empty)
        return false; // free in both, or unreadable in both
    const IndexEntry& a = m_a.entries[i];
    const IndexEntry& b = m_b.entries[i];
    if (a.length != b.length || a.extra != b.extra)
        return true;
    // Without both data files, equal length and extra count as the same. An Empty slot has length
    // 0, so the loop below never runs and it is the same too.
    if (!m_dataA || !m_dataB)
        return false;
    // The files may have changed since the records were read: a short read is an error, not a difference.
    auto left = static_cast<std::uint64_t>(a.length);
    std::uint64_t offsetA = static_cast<std::uint64_t>(a.offset);
    std::uint64_t offsetB = static_cast<std::uint64_t>(b.offset);
    // Each side keeps its own offset, both advancing by the same piece: a 2.5 MiB blob is compared
    // as 1 MiB, 1 MiB and 0.5 MiB. The buffers are members so repeated calls reuse their storage.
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
        // The stop flag is checked before each slot, so a request to stop waits at most for one
        // blob comparison.
        if (stop && stop->load(std::memory_order_relaxed))
            return std::nullopt;
        if (Differs(slot))
            return slot;
    }
    return std::nullopt;
}

SlotCounts CountSlots(const std::vector<SlotState>& states)
{
    SlotCounts counts;
    for (const SlotState state : states) {
        // Empty counts as used because it holds a record; Broken and Missing are counted in
        // neither.
        counts.used += state == SlotState::Used || state == SlotState::Empty;
        counts.free += state == SlotState::Free;
    }
    return counts;
}

SlotBrowser::SlotBrowser(std::filesystem::path root) : m_root(std::move(root)) {}

void SlotBrowser::SetKind(DataKind kind)
{
    m_kind = kind;
    // A finished file whose ending no longer names this kind is dropped; the records are not read
    // again here, so the caller still has to Reload.
    if (!m_finishedName.empty()) {
        const auto target = TargetOfFinishedName(m_finishedName);
        if (!target || target->kind != m_kind)
            m_finishedName.clear();
    }
}

bool SlotBrowser::Reload()
{
    // The shown folder's stamp alone is compared, so a change only in the other folder makes
    // Reload return false.
    const std::string before = Shown().stamp;
    // A commit a killed run decided is completed before newmulfiles is read.
    // Only then is the lock taken: its file beside newmulfiles would wake the
    // watcher of the working folder, and so this reload again.
    m_settledNote.clear();
    // Settling errors become the note, and both folders are read anyway.
    try {
        if (CommitPending(m_root)) {
            if (const auto note = SettleForReading(m_root))
                m_settledNote = *note;
        }
    } catch (const Error& error) {
        m_settledNote = error.what();
        if (!error.Detail().empty())
            m_settledNote += " " + error.Detail();
    }
    m_mulfiles = ReadSourceSlots(m_root, m_kind, ClientFolder::MulFiles);
    m_newmulfiles = ReadSourceSlots(m_root, m_kind, ClientFolder::NewMulFiles);
    return Shown().stamp != before;
}

const SourceSlots& SlotBrowser::Records(ClientFolder folder) const
{
    return folder == ClientFolder::MulFiles ? m_mulfiles : m_newmulfiles;
}

std::vector<std::filesystem::path> SlotBrowser::PathsToWatch() const
{
    // Only paths that exist now are returned; one created later shows up on the next call.
    std::vector<std::filesystem::path> wanted{m_root};
    for (const ClientFolder folder : {ClientFolder::MulFiles, ClientFolder::NewMulFiles}) {
        wanted.push_back(ResolvePath(m_root, std::string(FolderName(folder))));
        for (const std::string& built : {ClientIndexPath(m_kind, folder), ClientDataPath(m_kind, folder)})
            wanted.push_back(ResolvePath(m_root, built));
    }
    std::vector<std::filesystem::path> there;
    for (const std::filesystem::path& path : wanted) {
        std::error_code ec;
        if (std::filesystem::exists(path, ec))
            there.push_back(path);
    }
    return there;
}

std::string SlotBrowser::SourceStatus() const
{
    // When the shown pair has a problem, it replaces the counts entirely.
    if (!Shown().problem.empty())
        return Folder(m_source) + ": " + Shown().problem;
    const SlotCounts counts = CountSlots(Shown().states);
    return std::string(InfoOf(m_kind).name) + " in " + Folder(m_source) + ": " + std::to_string(counts.used)
        + " used, " + std::to_string(counts.free) + " free slots";
}

SlotView SlotBrowser::Describe(ClientFolder folder, int slot, int box) const
{
    const SourceSlots& records = Records(folder);
    const auto i = static_cast<std::size_t>(slot);
    SlotView view;
    view.text = SlotIdText(slot, HoleStyle::HexValue) + " = " + SlotIdText(slot, HoleStyle::DecValue);
    // A negative slot becomes a huge index after the cast and lands here too, with only the
    // problem text after the id.
    if (i >= records.states.size() || !records.indexFound) {
        view.text += "\n" + records.problem;
        return view;
    }
    const IndexEntry& entry = records.entries[i];
    // Broken is decoded like Used so the decoder's message tells what is wrong with the blob.
    switch (records.states[i]) {
    case SlotState::Free:
        view.text += ": free";
        break;
    case SlotState::Missing:
        view.text += ": past the end of the index file";
        break;
    case SlotState::Empty:
        view.text += ": an empty blob\n" + ExtraText(entry.extra);
        break;
    case SlotState::Broken:
    case SlotState::Used:
        try {
            // The pictures are opened on each call, so the decoder reads the folder's current
            // files.
            ClientPictures pictures(m_root, m_kind, folder);
            // At the size shown: a large picture is never held whole here.
            const PictureSize size = pictures.DecodeToFit(slot, entry, box, view.picture);
            view.text += "\n" + SizeText(size) + ", " + Bytes(entry.length) + "\n" + ExtraText(entry.extra);
        } catch (const std::exception& error) {
            view.picture = {};
            view.error = error.what();
            view.text += "\n" + view.error;
        }
        break;
    }
    return view;
}

SlotDetail SlotBrowser::Detail(int slot, int box) const
{
    // The chosen source is first and the other folder second; the comparison line goes on the
    // second only.
    SlotDetail detail{Describe(m_source, slot, box), Describe(OtherFolder(m_source), slot, box)};
    // The difference is what a patch run did to the slot; without both
    // indexes there is nothing to compare.
    if (!m_mulfiles.indexFound || !m_newmulfiles.indexFound)
        return detail;
    try {
        SlotComparer compare(m_root, m_kind, m_mulfiles, m_newmulfiles);
        // A comparer is built per call, opening both data files each time a slot is shown.
        detail.other.text += (compare.Differs(slot) ? "\ndiffers from " : "\nsame as in ") + Folder(m_source);
    } catch (const std::exception&) {
        // A file that cannot be read is already told in the texts.
    }
    return detail;
}

SlotView SlotBrowser::DescribeFinished(int box, const std::function<std::string()>& descrambleKey) const
{
    SlotView view;
    const auto target = TargetOfFinishedName(m_finishedName);
    if (!target) {
        // Error and text both hold the message, as the catch below does.
        view.error = view.text = NotFinishedText(m_finishedName);
        return view;
    }
    const std::string built = EncodedPath(m_finishedName);
    try {
        // descrambleKey is called only once the name is known to be a finished file; anything it
        // throws is caught with the decoder's errors.
        view.text = SizeText(DecodeFinishedFileToFit(ResolvePath(m_root, built), ShownPath(built), target->picture,
                                                     descrambleKey(), box, view.picture));
    } catch (const std::exception& error) {
        view.picture = {};
        view.error = view.text = error.what();
    }
    // Slot and reading are set together by TargetOfFinishedName, so both are checked before either
    // is read.
    if (target->slot && target->reading)
        view.text += "\nits name reads as " + IdText(*target->slot) + " ("
            + (*target->reading == ConfigIdSource::HexName ? "By Hex Name" : "By Dec Name") + ")";
    else
        view.text += "\nits name gives no slot";
    return view;
}

SlotMove SlotBrowser::SlotAt(std::int64_t id) const
{
    // SlotIdOutsideKind gives a message only for an id outside the kind; the cast below relies on
    // that check.
    if (auto outside = SlotIdOutsideKind(m_kind, id))
        return {std::nullopt, std::move(*outside)};
    const int slot = static_cast<int>(id);
    return {slot, IdText(slot) + " in " + Folder(m_source)};
}

SlotMove SlotBrowser::GoTo(std::string_view text) const
{
    const auto id = ParseSlotIdText(text);
    // Text ParseSlotIdText cannot read moves nowhere and says which forms it takes.
    if (!id)
        return {std::nullopt, "'" + std::string(text) + "' is no slot id: write it as x04023 or 16419"};
    return SlotAt(*id);
}

int SlotBrowser::StartOf(int selected, int step) const
{
    if (selected >= 0)
        return selected;
    // With nothing selected the search starts just outside the range: -1 going forward, or the
    // state count going back, so with N states the first slot looked at is N - 1.
    return step > 0 ? -1 : static_cast<int>(Shown().states.size());
}

SlotMove SlotBrowser::Step(int selected, int step, SlotState wanted) const
{
    // Any wanted state other than Free is called "used" in the texts.
    const std::string what = wanted == SlotState::Free ? "free" : "used";
    const auto found = FindSlot(Shown().states, StartOf(selected, step), step, wanted);
    if (!found)
        return {std::nullopt, "No " + what + " slot " + Side(step) + " in " + Folder(m_source)};
    return {found, IdText(*found) + ": the " + Direction(step) + " " + what + " slot in " + Folder(m_source)};
}

std::function<DiffSearchResult(const std::atomic<bool>& stop)> SlotBrowser::DiffSearch(int selected, int step) const
{
    // The records are copied into shared pointers, so the returned function is copyable and keeps
    // its own records whatever later reloads do to the members.
    auto mulfiles = std::make_shared<const SourceSlots>(m_mulfiles);
    auto newmulfiles = std::make_shared<const SourceSlots>(m_newmulfiles);
    return [root = m_root, kind = m_kind, mulfiles, newmulfiles, from = StartOf(selected, step),
            step](const std::atomic<bool>& stop) {
        DiffSearchResult result;
        try {
            // The comparer is built inside the function, so opening the data files happens on the
            // search's thread and their errors end up in result.error.
            SlotComparer compare(root, kind, *mulfiles, *newmulfiles);
            result.slot = compare.Next(from, step, &stop);
        } catch (const std::exception& failure) {
            result.error = failure.what();
        }
        return result;
    };
}

SlotMove SlotBrowser::DiffFound(const DiffSearchResult& found, int step) const
{
    // An error is told before the found slot is looked at.
    if (!found.error.empty())
        return {std::nullopt, found.error};
    if (!found.slot)
        return {std::nullopt, std::string("No slot ") + Side(step) + " differs between mulfiles and newmulfiles"};
    return {found.slot,
            IdText(*found.slot) + ": the " + Direction(step) + " slot that differs between mulfiles and newmulfiles"};
}

std::optional<std::string> SlotBrowser::ExportRefusal(ClientFolder folder, int slot) const
{
    const SlotState state = Records(folder).states[static_cast<std::size_t>(slot)];
    // Used and Broken are exportable; Free, Empty and Missing hold no picture.
    if (state == SlotState::Used || state == SlotState::Broken)
        return std::nullopt;
    return "Slot " + SlotIdText(slot, HoleStyle::HexValue) + " of " + Folder(folder) + " holds no picture to export";
}

std::string SlotBrowser::ExportName(int slot) const
{
    // The suggested name always uses hex, whatever the chosen notation.
    return std::string(InfoOf(m_kind).name) + "-" + SlotIdText(slot, HoleStyle::HexValue) + ".png";
}

} // namespace tw
