#include "ThumbnailWorker.h"

#include "SlotBrowser.h"

#include "common/Error.h"

#include <new>

namespace tw {

ThumbnailWorker::ThumbnailWorker(int box, Deliver deliver)
    : m_box(box), m_deliver(std::move(deliver)), m_thread([this] { Run(); })
{
}

ThumbnailWorker::~ThumbnailWorker()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
        m_queue.clear();
    }
    m_wake.notify_all();
    m_thread.join();
}

void ThumbnailWorker::SetSource(const std::filesystem::path& root, DataKind kind, ClientFolder folder,
                                std::uint64_t generation)
{
    {
        const std::lock_guard lock(m_mutex);
        m_root = root;
        m_kind = kind;
        m_folder = folder;
        m_generation = generation;
        m_queue.clear();
    }
    m_wake.notify_all();
}

void ThumbnailWorker::Want(std::vector<int> slots)
{
    {
        const std::lock_guard lock(m_mutex);
        m_queue.assign(slots.begin(), slots.end());
    }
    m_wake.notify_all();
}

void ThumbnailWorker::Run()
{
    for (;;) {
        int slot = 0;
        std::uint64_t generation = 0;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            if (m_stop)
                return;
            slot = m_queue.front();
            m_queue.pop_front();
            generation = m_generation;
            if (generation != m_openGeneration) {
                // The files are opened by this thread, outside the lock below.
                m_pictures.reset();
                m_openError.clear();
                m_openGeneration = generation;
                const std::filesystem::path root = m_root;
                const DataKind kind = m_kind;
                const ClientFolder folder = m_folder;
                lock.unlock();
                try {
                    m_pictures.emplace(root, kind, folder);
                } catch (const std::exception& error) {
                    m_openError = error.what();
                }
            }
        }
        Thumbnail thumbnail = Make(slot, generation);
        m_deliver(std::move(thumbnail));
    }
}

Thumbnail ThumbnailWorker::Make(int slot, std::uint64_t generation)
{
    Thumbnail thumbnail;
    thumbnail.generation = generation;
    thumbnail.slot = slot;
    if (!m_pictures) {
        thumbnail.error = m_openError;
        return thumbnail;
    }
    try {
        const IndexEntry entry = m_pictures->Entry(slot);
        if (ClientPictures::Used(entry))
            thumbnail.fullWidth = m_pictures->DecodeToFit(slot, entry, m_box, thumbnail.picture).width;
    } catch (const std::bad_alloc&) {
        thumbnail.error = m_pictures->SlotName(slot) + " does not fit into memory";
    } catch (const std::exception& error) {
        thumbnail.error = error.what();
    }
    return thumbnail;
}

} // namespace tw
