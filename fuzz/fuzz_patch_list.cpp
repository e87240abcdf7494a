// Feeds any bytes to the patch-list reader as a patch list and checks what
// the grammar promises about every line.
#include "common/Error.h"
#include "common/Numbers.h"
#include "patcher/PatchList.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto lines = tw::SplitPatchLines(text);
    std::size_t kept = 0;
    for (const std::string& line : lines) {
        Check(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
        kept += line.size();
        std::optional<tw::PatchLine> parsed;
        try {
            parsed = tw::ParsePatchLine(line);
        } catch (const tw::Error&) {
            // Only a decimal id field that does not convert may fail.
            Check(line.size() >= 2 && line[0] != 'x' && line[0] != '/' && line[1] != '/');
            Check(!tw::ParseIntText(std::string_view(line).substr(0, 5)));
            continue;
        }
        const bool ignored = line.size() < 2 || line[0] == '/' || line[1] == '/';
        Check(parsed.has_value() != ignored);
        if (!parsed)
            continue;
        const std::size_t nameStart = line[0] == 'x' ? 7 : 6;
        Check(parsed->name == (line.size() > nameStart ? line.substr(nameStart) : std::string()));
        if (line[0] == 'x')
            Check(parsed->id >= 0 && parsed->id <= 0xFFFFF);
        else
            Check(parsed->id >= INT32_MIN && parsed->id <= INT32_MAX);
    }
    // Lines never hold more than the text before its first zero byte.
    Check(kept <= text.substr(0, text.find('\0')).size());
    return 0;
}
