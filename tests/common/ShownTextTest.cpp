// Text from a server or a certificate as the user sees it: one line, nothing
// that a terminal or a label would act on.
#include "common/ShownText.h"

#include <gtest/gtest.h>

namespace {

TEST(ShownText, ControlBidiAndBrokenBytesAreWrittenOut)
{
    const struct {
        std::string_view text;
        std::string_view shown;
    } cases[] = {
        {"sword.item", "sword.item"},
        {"caf\xC3\xA9 \xF0\x9F\x97\xA1.item", "caf\xC3\xA9 \xF0\x9F\x97\xA1.item"}, // letters and symbols stay
        {"back\\slash", "back\\slash"},
        {"550-first\n550 second", "550-first\\n550 second"},
        {"a\r\nb\tc", "a\\r\\nb\\tc"},
        {std::string_view("nul\0x", 5), "nul\\0x"},
        {"\x1B[31mred\x07\x08!\x7F", "\\x1B[31mred\\x07\\x08!\\x7F"},
        {"csi \xC2\x9B" "2J", "csi \\u009B2J"},                            // C1 CSI
        {"evil\xE2\x80\xAEmeti.exe", "evil\\u202Emeti.exe"},             // right-to-left override
        {"\xE2\x81\xA6x\xE2\x81\xA9 \xE2\x80\x8F \xD8\x9C", "\\u2066x\\u2069 \\u200F \\u061C"},
        {"line\xE2\x80\xA8para\xE2\x80\xA9", "line\\u2028para\\u2029"}, // separators break lines in a label
        {"zero\xE2\x80\x8Bwidth \xEF\xBB\xBF \xC2\xAD \xE2\x81\xA0", "zero\\u200Bwidth \\uFEFF \\u00AD \\u2060"},
        {"bad \xFF byte", "bad \\xFF byte"},
        {"cut \xC3", "cut \\xC3"},
        {"overlong \xC0\xAE", "overlong \\xC0\\xAE"},
        {"surrogate \xED\xA0\x80", "surrogate \\xED\\xA0\\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(tw::ShownText(c.text), c.shown);
        EXPECT_EQ(tw::HasHiddenCharacters(c.text), c.text != c.shown);
    }
}

} // namespace
