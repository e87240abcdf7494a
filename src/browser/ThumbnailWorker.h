#pragma once

#include "codec/ClientPictures.h"
#include "codec/Codec.h"
#include "patcher/DataKind.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tw {

// One decoded slot, cut down to a thumbnail.
struct Thumbnail {
    std::uint64_t generation = 0; // of the source it was read from
    int slot = 0;
    DecodedPicture picture;       // empty for a free or empty slot and on error
    int fullWidth = 0;            // of the decoded picture
    std::string error;            // the decoder's or the reader's message
};

// Decodes slots on a thread of its own, one at a time, and hands each
// thumbnail to deliver on that thread. Memory stays bounded whatever the data
// file holds: one read window of the codec, one row of the picture in hand
// (pictures are decoded at thumbnail size, DecodeToFit), and the queue of
// wanted slots, which Want replaces as a whole, so slots scrolled out of view
// are never decoded.
class ThumbnailWorker {
public:
    using Deliver = std::function<void(Thumbnail&&)>;

    ThumbnailWorker(int box, Deliver deliver);
    ~ThumbnailWorker(); // waits for the slot in hand, drops the rest
    ThumbnailWorker(const ThumbnailWorker&) = delete;
    ThumbnailWorker& operator=(const ThumbnailWorker&) = delete;

    // Thumbnails come from the kind's pair in folder under root from now on,
    // tagged with generation; the files are (re)opened on the next slot. The
    // queue is dropped.
    void SetSource(const std::filesystem::path& root, DataKind kind, ClientFolder folder, std::uint64_t generation);
    // The slots to decode, first first, in place of any still waiting.
    void Want(std::vector<int> slots);
    // Drops the waiting slots.
    void Clear() { Want({}); }

private:
    void Run();
    Thumbnail Make(int slot, std::uint64_t generation);

    const int m_box;
    Deliver m_deliver;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<int> m_queue;
    bool m_stop = false;
    std::filesystem::path m_root;
    DataKind m_kind = DataKind::Art;
    ClientFolder m_folder = ClientFolder::MulFiles;
    std::uint64_t m_generation = 0;

    // Touched by the worker thread only.
    std::optional<ClientPictures> m_pictures;
    std::uint64_t m_openGeneration = ~std::uint64_t{0};
    std::string m_openError;

    std::thread m_thread; // last: starts when everything above is ready
};

} // namespace tw
