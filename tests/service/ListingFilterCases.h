#pragma once

// Listing lines and whether the listing filter takes them: read by the
// filter's own test and by the Download tab's, which feeds them to the window.

#include <string>
#include <string_view>

namespace twtest {

struct ListingCase {
    std::string_view line;
    bool listed;
};

// 255 bytes, the longest name most file systems store, and 256.
inline const std::string kLongest = std::string(250, 'x') + ".item";
inline const std::string kTooLong = std::string(251, 'x') + ".item";

inline const ListingCase kListingCases[] = {
    {"a.tex", true},     {"tile", false},     {"abcd", false},     {"X.GUMP", true},
    {"vortex", true},    {"myitem", true},    {"a.tile", true},    {"b.item", true},
    {"tiles", false},    {"a.bmp", false},    {"a.item ", false},  {"sword.bmp", false},
    {"tree.BMP", false}, {"sword.ini", false}, {"big.tree.tile", true},
    // Only a bare name: nothing that could be written outside ENCODED.
    {"../x.gump", false}, {"sub/x.gump", false}, {"sub\\x.item", false}, {"..\\x.item", false},
    // Characters, not bytes: "ätex" is four characters in five bytes of UTF-8.
    {"\xC3\xA4tex", false}, {"\xC3\xA4.tex", true},
    // Names Download could not ask for as listed, and hidden ones.
    {"a\rb.item", false}, {"a\nb.item", false}, {std::string_view("a\0b.item", 8), false},
    {".hidden.item", false}, {"a.b.item", true},
    {"bad \xFF.item", false}, {"cut \xC3.item", false}, {"overlong \xC0\xAE.item", false},
    {"surrogate \xED\xA0\x80.item", false}, {"replaced \xEF\xBF\xBD.item", false},
    {"\xF0\x9F\x97\xA1 sword.item", true},
    // Names that would act on a terminal or turn the text around when shown.
    {"esc\x1B[2J.item", false}, {"bell\x07.item", false}, {"back\x08space.item", false},
    {"tab\t.item", false}, {"del\x7F.item", false}, {"csi \xC2\x9B.item", false},
    {"evil\xE2\x80\xAEmeti.item", false}, {"isolate \xE2\x81\xA6.tile", false},
    // A file name most disks can store: 255 bytes.
    {kLongest, true}, {kTooLong, false},
};

} // namespace twtest
