/*
 * Reads the job descriptor beside a bitmap and holds it to the rules a job needs. Any value taken
 * from the file goes through ShownValue before it is put in a message. ReadJobDescriptor builds
 * the descriptor's name from the bitmap's and resolves it under root without regard to case.
 * ReadJobDescriptorFile rejects a bad Type or TransparentColor at once but keeps BMPSize as raw
 * text. CheckJobAsSent later holds those values to what the encoding service needs.
 */
#include "JobDescriptor.h"

#include "Error.h"
#include "IniFile.h"
#include "Numbers.h"
#include "Paths.h"

namespace tw {

namespace {

// A value for a message: control characters as \xNN, so a NUL or an escape
// in a descriptor neither ends the message nor reaches a terminal or a reply.
std::string ShownValue(std::string_view value)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string shown;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes below 0x20 and DEL become four characters, so a tab reads \x09 and an escape \x1b;
        // bytes from 0x80 up pass unchanged, which keeps UTF-8 text readable.
        if (byte < 0x20 || byte == 0x7F) {
            shown += "\\x";
            shown += kHex[byte >> 4];
            shown += kHex[byte & 0xF];
        } else {
            shown += c;
        }
    }
    return shown;
}

} // namespace

std::string DescriptorName(std::string_view bitmapName)
{
    // rfind gives npos when there is no dot, and substr(0, npos) keeps the whole name: "a.b.bmp"
    // gives "a.b.ini", "pic" gives "pic.ini".
    const auto dot = bitmapName.rfind('.');
    return std::string(bitmapName.substr(0, dot)) + ".ini";
}

JobDescriptorValues ReadJobDescriptorFile(const std::filesystem::path& file, const std::string& shown)
{
    JobDescriptorValues values;
    std::error_code ec;
    // With an error_code, a file that cannot be examined counts as not found instead of throwing.
    values.found = std::filesystem::exists(file, ec);
    const IniFile ini = IniFile::Load(file, shown);
    if (const auto text = ini.Read("Info", "Type")) {
        const auto type = ParseIntText(*text);
        // A text that is no number and a number outside 0 to 3 both leave type empty and throw
        // below; a missing key just leaves type nullopt.
        values.type = type ? PictureKindFromType(*type) : std::nullopt;
        if (!values.type)
            throw Error("Type " + ShownValue(*text) + " in " + shown + " is not 0 (item), 1 (land tile), 2 (texture) or 3 (gump)")
                .At(shown);
    }
    if (const auto text = ini.Read("Info", "TransparentColor")) {
        const auto colour = ParseIntText(*text);
        // Hex forms pass too, so $FF00FF is accepted, while 0xFFFFFFFF reads as -1 and is refused.
        if (!colour || *colour < 0 || *colour > 0xFFFFFF)
            throw Error("TransparentColor " + ShownValue(*text) + " in " + shown + " is not a colour value from 0 to 16777215")
                .At(shown);
        values.transparent = static_cast<ColourValue>(*colour);
    }
    values.bmpSize = ini.Read("Info", "BMPSize");
    return values;
}

std::string NoDescriptorText(const std::string& shown, const std::string& shownBitmap)
{
    return "The job descriptor " + shown + " of " + shownBitmap + " does not exist";
}

std::string NoTypeText(const std::string& shown) { return shown + " has no Type in section Info"; }

void CheckJobAsSent(const JobDescriptorValues& values, const std::string& shown, const std::string& shownBitmap,
                    std::uint64_t bitmapSize)
{
    if (!values.found)
        throw Error(NoDescriptorText(shown, shownBitmap)).At(shown);
    if (!values.type)
        throw Error(NoTypeText(shown)).At(shown);
    if (!values.bmpSize)
        throw Error(shown + " has no BMPSize in section Info").At(shown);
    const auto size = ParseIntText(*values.bmpSize);
    if (!size || *size < 0)
        throw Error("BMPSize " + ShownValue(*values.bmpSize) + " in " + shown + " is not a file size").At(shown);
    // The message gives the parsed number, not the text: BMPSize $10 against a 20-byte bitmap
    // reads "BMPSize 16 is not the size of ...".
    if (static_cast<std::uint64_t>(*size) != bitmapSize)
        throw Error("BMPSize " + std::to_string(*size) + " is not the size of " + shownBitmap + ", "
                    + std::to_string(bitmapSize) + " bytes")
            .At(shown);
}

JobDescriptorValues ReadJobDescriptor(const std::filesystem::path& root, std::string_view folder,
                                      std::string_view bitmapName)
{
    const std::string built = std::string(folder) + DescriptorName(bitmapName);
    return ReadJobDescriptorFile(ResolvePath(root, built), ShownPath(built));
}

} // namespace tw
