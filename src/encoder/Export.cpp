#include "Export.h"

#include "codec/FinishedFile.h"
#include "common/AtomicFile.h"
#include "common/Error.h"
#include "common/Paths.h"
#include "common/WriteGuard.h"
#include "patcher/ClientFiles.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace tw {

namespace fs = std::filesystem;

namespace {

constexpr DataKind kKinds[] = {DataKind::Art, DataKind::Texture, DataKind::Gump};
constexpr std::size_t kEndingSize = 4; // ".png", ".bmp"

std::string_view EndingOf(PictureFile format) { return format == PictureFile::Png ? ".png" : ".bmp"; }

// True for a name ExportAllName gives, of any kind and format:
// "<kind>-x<5 hex digits>.png" or ".bmp".
bool IsExportAllName(std::string_view name)
{
    for (const DataKind kind : kKinds) {
        const std::string head = std::string(InfoOf(kind).name) + "-x";
        if (name.size() != head.size() + 5 + kEndingSize || !name.starts_with(head)
            || !(name.ends_with(EndingOf(PictureFile::Png)) || name.ends_with(EndingOf(PictureFile::Bmp))))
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
        throw Error(shown + " is the client file " + ShownPath(*client) + "; it is not written over").At(shown);
    if (!input.empty() && SameFile(target, input))
        throw Error(shown + " is the input file " + inputShown + "; it is not written over").At(shown);
    RefuseClientFolder(root, target, shown);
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

std::string ExportAllName(DataKind kind, int slot, PictureFile format)
{
    return std::string(InfoOf(kind).name) + "-" + SlotText(slot) + std::string(EndingOf(format));
}

namespace {

// The writers of an export of all: decoded pictures go from the one reader
// (ClientPictures holds one read window) to worker threads that compress and
// write them. At most one picture per worker waits, so memory grows with the
// number of workers and the largest picture, never with the data file. The
// first write that fails ends the run: the reader stops handing out pictures
// and Finish throws that failure once every worker has stopped.
class ExportWriters {
public:
    ExportWriters(const fs::path& root, PictureFile format, unsigned workers) : m_root(root), m_format(format)
    {
        try {
            for (unsigned i = 0; i < workers; ++i)
                m_threads.emplace_back([this] { Work(); });
        } catch (...) {
            Stop();
            throw;
        }
    }
    ~ExportWriters() { Stop(); }
    ExportWriters(const ExportWriters&) = delete;
    ExportWriters& operator=(const ExportWriters&) = delete;

    // Hands picture over (it is swapped for an empty buffer to decode the next
    // one into); false when a write has failed and the run must end.
    bool Add(DecodedPicture& picture, fs::path target, std::string shown)
    {
        std::unique_lock lock(m_mutex);
        m_space.wait(lock, [this] { return m_failure || m_jobs.size() < m_threads.size(); });
        if (m_failure)
            return false;
        Job job{{}, std::move(target), std::move(shown)};
        std::swap(job.picture, picture);
        m_jobs.push_back(std::move(job));
        m_ready.notify_one();
        return true;
    }

    // Waits for every picture handed over; throws the first failure.
    void Finish()
    {
        Stop();
        if (m_failure)
            std::rethrow_exception(m_failure);
    }

private:
    struct Job {
        DecodedPicture picture;
        fs::path target;
        std::string shown;
    };

    void Work()
    {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(m_mutex);
                m_ready.wait(lock, [this] { return m_done || m_failure || !m_jobs.empty(); });
                if (m_failure || m_jobs.empty())
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
                m_space.notify_one();
            }
            try {
                WriteExport(m_root, job.picture, m_format, job.target, job.shown);
            } catch (...) {
                std::lock_guard lock(m_mutex);
                if (!m_failure)
                    m_failure = std::current_exception();
                m_jobs.clear();
                m_ready.notify_all();
                m_space.notify_all();
                return;
            }
        }
    }

    void Stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_ready.notify_all();
        for (std::thread& thread : m_threads) {
            if (thread.joinable())
                thread.join();
        }
    }

    const fs::path& m_root;
    PictureFile m_format;
    std::mutex m_mutex;
    std::condition_variable m_ready; // a job is there, or the run ends
    std::condition_variable m_space; // a job was taken, or a write failed
    std::deque<Job> m_jobs;
    bool m_done = false;
    std::exception_ptr m_failure;
    std::vector<std::thread> m_threads;
};

} // namespace

ExportAllResult ExportAllSlots(const fs::path& root, DataKind kind, ClientFolder folder, const fs::path& dir,
                               const std::string& typedDir, PictureFile format, Progress& progress,
                               const std::function<void(const std::string&)>& note)
{
    // Nothing is made, locked or cleared in mulfiles.
    RefuseClientFolder(root, dir, ShownPath(typedDir));
    ClientPictures pictures(root, kind, folder);
    const std::vector<IndexEntry> entries = pictures.Entries();
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        fs::create_directories(dir, ec);
        if (ec)
            throw Error(CannotCreateFile(ShownPath(typedDir))).At(ShownPath(typedDir));
    }
    ExportFolderLock lock(dir);
    if (lock.MayClear()) {
        ClearExportLeftovers(dir);
        lock.Share();
    }

    ExportAllResult result;
    DecodedPicture decoded;
    // Compressing and writing cost far more than decoding: one writer per core.
    ExportWriters writers(root, format, std::max(1u, std::thread::hardware_concurrency()));
    ClientPictures::ForEachUsed(entries, progress, [&](int slot, const IndexEntry& entry) {
        ++result.used;
        try {
            pictures.Decode(slot, entry, decoded);
        } catch (const Error& error) {
            // One broken or unreadable blob does not stop the others.
            note(error.what());
            ++result.failed;
            return true;
        }
        const std::string name = ExportAllName(kind, slot, format);
        return writers.Add(decoded, dir / name, ShownPath(typedDir + "/" + name));
    });
    writers.Finish();
    return result;
}

} // namespace tw
