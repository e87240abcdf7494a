// Opens the slot browser on a synthetic art pair of 65,536 slots and scrolls
// its grid from the first row to the last, page by page, as a user dragging
// the scroll bar would, waiting at each page until the cells in view are
// drawn. Prints the time from making the window (its index files read) to
// the first thumbnails painted, the scroll's times and the process's peak
// memory; with a finished file named, it is shown beside its slot first (the
// slot, the same slot in the other folder and the file decoded, the grid at
// that slot), as a user opening it from the Builder tab would.
//
//   browser_bench make DIR [MiB]             builds DIR/mulfiles with the real encoder
//   browser_bench make-large DIR item|gump   300 fully transparent 4096 x 4096 items or
//                                            gumps in mulfiles and newmulfiles, and one in ENCODED
//   browser_bench run DIR on|off [KIND [FINISHED]]
//                                            the browser on DIR (art, texture or gump),
//                                            thumbnails on or off, the finished file shown
//   browser_bench run EMPTY_DIR off          the empty window, for the memory baseline
//
// Run it under a real display (xvfb-run); bench/browser/run.sh does them all.
#include "codec/Codec.h"
#include "codec/FinishedFile.h"
#include "common/ByteOrder.h"
#include "common/ServiceSettings.h"
#include "patcher/IndexEntry.h"
#include "shell/SessionBus.h"
#include "support/PeakMemory.h"
#include "ui/SlotGrid.h"
#include "ui/TSlotBrowser.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QListView>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

namespace {

// Pictures with flat areas, short runs and noise, so decoding does real work;
// items get transparent margins and holes.
std::vector<std::uint32_t> Colours(std::mt19937& random, int width, int height, bool transparentParts)
{
    std::vector<std::uint32_t> colours(static_cast<std::size_t>(width * height));
    const std::uint32_t flat = random() & 0xFFFFFF;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint32_t c = (x / 8 + y / 8) % 3 == 0 ? flat : (random() & 0xFFFFFF);
            if (transparentParts && (x < width / 8 || (x + y) % 11 == 0))
                c = 0xFF00FF;
            colours[static_cast<std::size_t>(y * width + x)] = c == 0xFF00FF && !transparentParts ? 0 : c;
        }
    return colours;
}

int Make(const std::string& dir, int mebibytes)
{
    std::filesystem::create_directories(dir + "/mulfiles");
    std::mt19937 random(16419);
    // Item sides are chosen so the data file comes near the size asked for.
    const double itemBytes = mebibytes * 1048576.0 / 49152.0;
    const int side = std::max(8, static_cast<int>(std::sqrt(itemBytes / 2.2)));
    std::ofstream data(dir + "/mulfiles/art.mul", std::ios::binary | std::ios::trunc);
    std::vector<std::uint8_t> index(65536 * tw::kIndexEntrySize);
    tw::LittleEndianWriter writer(index);
    std::int64_t offset = 0;
    for (int slot = 0; slot < 65536; ++slot) {
        // One slot in sixteen is free, as in a client with room for new pictures.
        if (slot % 16 == 7) {
            tw::WriteIndexEntry(writer, {-1, -1, 0});
            continue;
        }
        const bool tile = slot < 0x4000;
        const int width = tile ? tw::kTileSide : side / 2 + static_cast<int>(random() % static_cast<unsigned>(side));
        const int height = tile ? tw::kTileSide : side / 2 + static_cast<int>(random() % static_cast<unsigned>(side));
        const std::vector<std::uint32_t> colours = Colours(random, width, height, !tile);
        const tw::EncodedPicture encoded = tw::EncodePicture(tile ? tw::PictureKind::Tile : tw::PictureKind::Item,
                                                             {width, height, colours}, 0xFF00FF, "bench");
        data.write(reinterpret_cast<const char*>(encoded.blob.data()), static_cast<std::streamsize>(encoded.blob.size()));
        tw::WriteIndexEntry(writer, {static_cast<std::int32_t>(offset), static_cast<std::int32_t>(encoded.blob.size()), 0});
        offset += static_cast<std::int64_t>(encoded.blob.size());
    }
    std::ofstream(dir + "/mulfiles/artidx.mul", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(index.data()), static_cast<std::streamsize>(index.size()));
    std::cout << "data_file_mib " << offset / 1048576 << '\n';
    return 0;
}

// Careless exports: 300 pictures of 4096 x 4096 pixels with nothing in them,
// each a small blob that decodes to 64 MiB, in both folders, and one of them
// as a finished file.
int MakeLarge(const std::string& dir, const std::string& kindWord)
{
    const bool gump = kindWord == "gump";
    const tw::PictureKind kind = gump ? tw::PictureKind::Gump : tw::PictureKind::Item;
    constexpr int kSide = 4096;
    constexpr int kPictures = 300;
    const std::vector<std::uint32_t> colours(static_cast<std::size_t>(kSide) * kSide, 0xFF00FF);
    const tw::EncodedPicture encoded = tw::EncodePicture(kind, {kSide, kSide, colours}, 0xFF00FF, "bench");
    const int first = gump ? 0 : 0x4000;
    const char* index = gump ? "gumpidx.mul" : "artidx.mul";
    const char* data = gump ? "gumpart.mul" : "art.mul";
    for (const char* folder : {"mulfiles", "newmulfiles"}) {
        std::filesystem::create_directories(dir + "/" + folder);
        std::ofstream out(dir + "/" + folder + "/" + data, std::ios::binary | std::ios::trunc);
        std::vector<std::uint8_t> records(65536 * tw::kIndexEntrySize);
        tw::LittleEndianWriter writer(records);
        for (int slot = 0; slot < 65536; ++slot) {
            if (slot < first || slot >= first + kPictures) {
                tw::WriteIndexEntry(writer, {-1, -1, 0});
                continue;
            }
            const auto offset = static_cast<std::int32_t>((slot - first) * encoded.blob.size());
            tw::WriteIndexEntry(writer, {offset, static_cast<std::int32_t>(encoded.blob.size()), encoded.extra});
            out.write(reinterpret_cast<const char*>(encoded.blob.data()), static_cast<std::streamsize>(encoded.blob.size()));
        }
        std::ofstream(dir + "/" + folder + "/" + index, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(records.data()), static_cast<std::streamsize>(records.size()));
    }
    std::filesystem::create_directories(dir + "/ENCODED");
    const std::string name = gump ? "00000.gump" : "04000.item";
    const tw::FinishedFile file = tw::MakeFinishedFile(kind, {kSide, kSide, colours}, 0xFF00FF,
                                                       tw::ServiceSettings().descrambleKey, "bench");
    std::ofstream(dir + "/ENCODED/" + name, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
    std::cout << "blob_bytes " << encoded.blob.size() << '\n';
    return 0;
}

// True when every used cell in view has its thumbnail or its mark.
bool ViewDone(tw::TSlotBrowser& browser)
{
    QListView* grid = browser.SlotGrid;
    QAbstractItemModel* model = grid->model();
    const QRect area = grid->viewport()->rect();
    const QModelIndex first = grid->indexAt(area.topLeft() + QPoint(2, 2));
    if (!first.isValid())
        return true;
    const int columns = std::max(1, area.width() / tw::SlotGridDelegate::kCellWidth);
    const int rows = area.height() / tw::SlotGridDelegate::kCellHeight;
    const int last = std::min(model->rowCount() - 1, first.row() + rows * columns - 1);
    for (int row = first.row(); row <= last; ++row) {
        const QModelIndex at = model->index(row, 0);
        if (at.data(tw::SlotGridModel::StateRole).toInt() != static_cast<int>(tw::SlotState::Used))
            continue;
        if (at.data(tw::SlotGridModel::ThumbnailRole).isNull() && at.data(tw::SlotGridModel::ErrorRole).toString().isEmpty())
            return false;
    }
    return true;
}

int Run(int argc, char** argv, const std::string& dir, bool thumbnails, const std::string& kind,
        const std::string& finished)
{
    // As the desktop program does: no session bus is started where none runs.
    tw::KeepDBusFromStartingABus();
    QApplication application(argc, argv);
    // The clock runs from the window's making: reading the index files is
    // part of the wait for the first thumbnails.
    QElapsedTimer clock;
    clock.start();
    tw::TSlotBrowser browser(dir);
    browser.ShowKind(kind == "gump" ? tw::DataKind::Gump : kind == "texture" ? tw::DataKind::Texture : tw::DataKind::Art);
    browser.SetThumbnailsShown(thumbnails);
    // The finished file beside its slot, which the window then shows in view:
    // the three large views decoded before the thumbnails around them.
    double selection = -1;
    if (!finished.empty()) {
        QElapsedTimer one;
        one.start();
        browser.ShowFinishedFile(finished);
        selection = one.nsecsElapsed() / 1e6;
    }
    const double made = clock.nsecsElapsed() / 1e6;
    browser.show();
    if (!QTest::qWaitForWindowExposed(&browser)) {
        std::cerr << "the window was not shown\n";
        return 1;
    }
    const double shown = clock.nsecsElapsed() / 1e6;
    int timeouts = 0; // waits that gave up after 10 s
    double firstThumbnails = -1;
    double firstPage = -1;
    if (thumbnails) {
        timeouts += !QTest::qWaitFor([&] { return browser.PaintedThumbnails() > 0; }, 10000);
        firstThumbnails = clock.nsecsElapsed() / 1e6;
        timeouts += !QTest::qWaitFor([&] { return ViewDone(browser); }, 10000);
        QApplication::processEvents();
        firstPage = clock.nsecsElapsed() / 1e6;
    }
    const long afterShowing = twtest::PeakMemoryKiB();

    QScrollBar* bar = browser.SlotGrid->verticalScrollBar();
    const int page = std::max(1, bar->pageStep());
    int pages = 0;
    double slowest = 0;
    clock.restart();
    for (int value = bar->minimum(); ; value = std::min(value + page, bar->maximum())) {
        QElapsedTimer one;
        one.start();
        bar->setValue(value);
        QApplication::processEvents();
        if (thumbnails)
            timeouts += !QTest::qWaitFor([&] { return ViewDone(browser); }, 10000);
        browser.SlotGrid->viewport()->repaint();
        slowest = std::max(slowest, one.nsecsElapsed() / 1e6);
        ++pages;
        if (value == bar->maximum())
            break;
    }
    const double scroll = clock.nsecsElapsed() / 1e6;
    std::cout << "made_ms " << made << '\n'
              << "shown_ms " << shown << '\n'
              << "selection_ms " << selection << '\n'
              << "first_thumbnails_ms " << firstThumbnails << '\n'
              << "first_page_complete_ms " << firstPage << '\n'
              << "pages " << pages << '\n'
              << "scroll_ms " << scroll << '\n'
              << "slowest_page_ms " << slowest << '\n'
              << "painted_thumbnails " << browser.PaintedThumbnails() << '\n'
              << "peak_after_showing_kib " << afterShowing << '\n'
              << "peak_kib " << twtest::PeakMemoryKiB() << '\n'
              << "timeouts " << timeouts << '\n';
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string usage = "usage: browser_bench make DIR [MiB] | browser_bench make-large DIR item|gump\n"
                              "       browser_bench run DIR on|off [art|texture|gump [FINISHED]]\n";
    if (argc >= 3 && std::string(argv[1]) == "make")
        return Make(argv[2], argc >= 4 ? std::stoi(argv[3]) : 256);
    if (argc == 4 && std::string(argv[1]) == "make-large")
        return MakeLarge(argv[2], argv[3]);
    if (argc >= 4 && argc <= 6 && std::string(argv[1]) == "run")
        return Run(argc, argv, argv[2], std::string(argv[3]) == "on", argc >= 5 ? argv[4] : "art",
                   argc >= 6 ? argv[5] : "");
    std::cerr << usage;
    return 2;
}
