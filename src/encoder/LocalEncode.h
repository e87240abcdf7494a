#pragma once

#include "codec/Codec.h"
#include "common/Colour.h"
#include "common/Progress.h"
#include "imaging/Picture.h"

#include <QImage>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// Encoding on this machine, without the service: bitmaps into finished files
// in ENCODED, as tilewright-cli encode and the window's "Encode here" do it,
// and a picture as the client will show it.

// The finished file written for one bitmap, as shown in messages, and the
// pixels the black rule stored as the darkest blue.
struct EncodedBitmap {
    std::string shownTarget;
    std::int64_t blackPixels = 0;
    bool alphaDecides = false; // the picture's alpha channel made its transparency
    std::string alphaNote;     // PartlyTransparentNote, for items and gumps whose alpha decided
};

// A picture file read for encoding. A BMP is read as a bitmap: its colours,
// the transparent colour deciding. A PNG is read through libpng (every colour
// type and depth: 16-bit samples scaled, a tRNS chunk as alpha, gamma and
// colour profiles ignored), any other format through the image library (GIF...).
// One that has an alpha channel (or a tRNS chunk) is read with it, and alpha decides
// (ColourPicture::alphaDecides): 0 to 127 transparent, 128 to 255 the pixel's
// colour; one without gives its colours as a bitmap does.
struct PictureToEncode {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> colours;
    bool alphaDecides = false;
    std::int64_t partlyTransparent = 0;     // pixels of alpha 1 to 254
    std::int64_t partlyMadeTransparent = 0; // of those, alpha below 128

    ColourPicture View() const { return {width, height, colours, alphaDecides}; }
};

// Reads the picture at path (shown names it in messages) for kind: its size,
// from the header, is held to the bitmaps' size limit and to the kind's sizes
// before any pixel is decoded. Throws "Cannot open file <shown>", "<shown>:
// Bitmap image is not valid" (no picture the program reads), or the codec's
// "<shown> cannot be ...".
PictureToEncode ReadPictureFile(const std::filesystem::path& path, const std::string& shown, PictureKind kind);

// "3 pixels partly transparent (alpha 1 to 254): 1 made transparent (alpha
// below 128), 2 stored opaque".
std::string PartlyTransparentNote(const PictureToEncode& picture);

// ".\ENCODED\<stem>.<ending>": the finished file of the picture file name.
std::string FinishedFileBuilt(const std::string& name, PictureKind kind);

// The largest bitmap file a job may hold: the codec's largest picture at 32
// bits per pixel, and a mebibyte for headers, palette and a gap before the
// pixels.
inline constexpr std::int64_t kMaxJobBitmapBytes = 4 * kMaxPicturePixels + (std::int64_t{1} << 20);

// Whether kind has transparent pixels (items and gumps).
bool HasTransparency(PictureKind kind);

// The verdict on the bitmap at bitmapPath as kind, from its first bytes and
// its size alone: the size of its picture. Throws what EncodeBitmapFile
// throws for the file and its header: "Cannot open file ...", "<shownBitmap>:
// Bitmap image is not valid", or the codec's "<shownBitmap> cannot be ..."
// for a size the kind does not take.
BmpShape CheckBitmapFile(const std::filesystem::path& bitmapPath, const std::string& shownBitmap, PictureKind kind);

// Reads the picture at bitmapPath (shownBitmap names it in messages, name is
// its bare file name) by ReadPictureFile, encodes it as kind with transparent
// as the transparent colour (unless its alpha decides), and writes ENCODED/<stem>.<ending> under root, scrambled with key,
// whole or not at all; ENCODED is made when missing. Throws tw::Error: "Cannot
// open file ...", "<shownBitmap>: Bitmap image is not valid", the codec's
// "<shownBitmap> cannot be ...", a refusal to write over the bitmap itself, or
// the write's own error. Nothing is written when it throws.
EncodedBitmap EncodeBitmapFile(const std::filesystem::path& root, const std::filesystem::path& bitmapPath,
                               const std::string& shownBitmap, const std::string& name, PictureKind kind,
                               ColourValue transparent, std::string_view key);

// "12 pixels of colour 0 stored as 0,0,8 (the client's true black)".
std::string BlackRuleNote(std::int64_t pixels);

// The window's "Encode here": each of names (bare names listed in IMAGES), in
// order, encoded from ".\images\<name>" into ENCODED with kind and
// transparent. line gets one line per bitmap, written or refused (a refused
// one does not stop the rest), and for items and gumps a last line counting
// the black rule's pixels. progress starts at names.size() and steps once per
// bitmap. key is the settings' DescrambleKey; throws before anything is
// encoded when it is not one.
void EncodeHere(const std::filesystem::path& root, const std::string& key, const std::vector<std::string>& names,
                PictureKind kind, ColourValue transparent, Progress& progress,
                const std::function<void(const std::string&)>& line);

// The checkerboard under transparent pixels: squares of kCheckerSide pixels,
// light at the top left.
inline constexpr int kCheckerSide = 8;
inline constexpr ColourValue kCheckerLight = 0xFFFFFF;
inline constexpr ColourValue kCheckerDark = 0xC0C0C0;

// The picture as the client will show it: encoded as kind with transparent,
// decoded again, transparent pixels drawn as the checkerboard. Throws the
// codec's error naming name when the picture cannot be that kind. A null
// picture gives a null image.
QImage ClientView(const Picture& picture, PictureKind kind, ColourValue transparent, std::string_view name);

} // namespace tw
