#include "Export.h"

#include "codec/FinishedFile.h"
#include "common/AtomicFile.h"
#include "common/Error.h"
#include "common/Paths.h"
#include "patcher/ClientFiles.h"

#include <cctype>
#include <cerrno>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace tw {

namespace fs = std::filesystem;

namespace {

constexpr DataKind kKinds[] = {DataKind::art, DataKind::texture, DataKind::gump};
constexpr std::string_view kExportEnding = ".png";

// True for a name ExportAllName gives, of any kind: "<kind>-x<5 hex digits>.png".
bool IsExportAllName(std::string_view name)
{
    for (const DataKind kind : kKinds) {
        const std::string head = std::string(InfoOf(kind).name) + "-x";
        if (name.size() != head.size() + 5 + kExportEnding.size() || !name.starts_with(head)
            || !name.ends_with(kExportEnding))
            continue;
        const std::string_view digits = name.substr(head.size(), 5);
        bool hex = true;
        for (const char c : digits)
            hex = hex && (std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'));
        if (hex)
            return true;
    }
    return false;
}

// The temporary file an export of all leaves when it is killed:
// ".<export name>.<12 hex digits>.tmp".
bool IsExportLeftover(const std::string& name)
{
    constexpr std::size_t kTail = 1 + 12 + 4; // ".<12 hex digits>.tmp"
    if (name.size() <= 1 + kTail || name[0] != '.')
        return false;
    const std::string target = name.substr(1, name.size() - 1 - kTail);
    return IsExportAllName(target) && IsTemporaryNameFor(name, target);
}

// Held by an export of all for its whole run, on its folder: the run that gets
// it alone clears the folder's leftovers, and no run clears while another
// writes there. Where the platform has no such lock, nothing is cleared.
class ExportFolderLock {
public:
    explicit ExportFolderLock(const fs::path& dir)
    {
#ifndef _WIN32
        m_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_fd < 0)
            return;
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
            m_mayClear = true;
            return;
        }
        // Another run holds it: that one clears (briefly) or writes; share it.
        while (::flock(m_fd, LOCK_SH) != 0 && errno == EINTR) {
        }
#else
        (void)dir;
#endif
    }
    ~ExportFolderLock()
    {
#ifndef _WIN32
        if (m_fd >= 0)
            ::close(m_fd);
#endif
    }
    ExportFolderLock(const ExportFolderLock&) = delete;
    ExportFolderLock& operator=(const ExportFolderLock&) = delete;

    bool MayClear() const { return m_mayClear; }
    // After clearing: others may write beside this run from now on.
    void Share()
    {
#ifndef _WIN32
        if (m_fd >= 0)
            ::flock(m_fd, LOCK_SH);
#endif
    }

private:
    int m_fd = -1;
    bool m_mayClear = false;
};

void ClearExportLeftovers(const fs::path& dir)
{
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!IsExportLeftover(name))
            continue;
        std::error_code removeError;
        if (fs::is_regular_file(it->symlink_status(removeError)))
            fs::remove(it->path(), removeError);
    }
}

} // namespace

void CheckExportTarget(const fs::path& root, const fs::path& target, const std::string& shown, const fs::path& input,
                       const std::string& inputShown)
{
    if (const auto client = ClientFileWrittenBy(root, target))
        throw Error(shown + " is the client file " + ShownPath(*client) + "; it is not written over");
    if (!input.empty() && SameFile(target, input))
        throw Error(shown + " is the input file " + inputShown + "; it is not written over");
}

DecodedPicture DecodeSlot(const fs::path& root, DataKind kind, ClientFolder folder, std::int64_t id)
{
    // Checked before any file is opened, as a patch line's id is.
    if (const auto outside = SlotIdOutsideKind(kind, id))
        throw Error(*outside);
    ClientPictures pictures(root, kind, folder);
    const int slot = static_cast<int>(id);
    DecodedPicture decoded;
    pictures.Decode(slot, pictures.Entry(slot), decoded);
    return decoded;
}

void WriteExport(const fs::path& root, const DecodedPicture& picture, PictureFile format, const fs::path& target,
                 const std::string& shown, const fs::path& input, const std::string& inputShown)
{
    CheckExportTarget(root, target, shown, input, inputShown);
    WriteRgbaFile(picture.width, picture.height, picture.pixels, format, target, shown);
}

void ExportSlot(const fs::path& root, DataKind kind, ClientFolder folder, std::int64_t id, PictureFile format,
                const fs::path& target, const std::string& shown)
{
    const DecodedPicture decoded = DecodeSlot(root, kind, folder, id);
    WriteExport(root, decoded, format, target, shown);
}

void ExportFinishedFile(const fs::path& root, const fs::path& source, const std::string& shownSource, PictureKind kind,
                        std::string_view key, PictureFile format, const fs::path& target, const std::string& shown)
{
    // The target first: a refusal reads nothing.
    CheckExportTarget(root, target, shown, source, shownSource);
    DecodedPicture decoded;
    DecodeFinishedFile(source, shownSource, kind, key, decoded);
    WriteExport(root, decoded, format, target, shown, source, shownSource);
}

std::string ExportAllName(DataKind kind, int slot)
{
    return std::string(InfoOf(kind).name) + "-" + SlotText(slot) + std::string(kExportEnding);
}

ExportAllResult ExportAllSlots(const fs::path& root, DataKind kind, ClientFolder folder, const fs::path& dir,
                               const std::string& typedDir, Progress& progress,
                               const std::function<void(const std::string&)>& note)
{
    ClientPictures pictures(root, kind, folder);
    const std::vector<IndexEntry> entries = pictures.Entries();
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        fs::create_directories(dir, ec);
        if (ec)
            throw Error(CannotCreateFile(ShownPath(typedDir)));
    }
    ExportFolderLock lock(dir);
    if (lock.MayClear()) {
        ClearExportLeftovers(dir);
        lock.Share();
    }

    ExportAllResult result;
    DecodedPicture decoded;
    progress.Start(static_cast<int>(entries.size()));
    for (int slot = 0; slot < static_cast<int>(entries.size()); ++slot) {
        progress.Step();
        const IndexEntry& entry = entries[static_cast<std::size_t>(slot)];
        if (!ClientPictures::Used(entry))
            continue;
        ++result.used;
        try {
            pictures.Decode(slot, entry, decoded);
        } catch (const Error& error) {
            // One broken or unreadable blob does not stop the others.
            note(error.what());
            ++result.failed;
            continue;
        }
        const std::string name = ExportAllName(kind, slot);
        WriteExport(root, decoded, PictureFile::png, dir / name, ShownPath(typedDir + "/" + name));
    }
    return result;
}

} // namespace tw
