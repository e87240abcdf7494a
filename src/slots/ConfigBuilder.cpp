#include "ConfigBuilder.h"

#include "common/Numbers.h"
#include "common/Paths.h"
#include "common/WorkingFolder.h"
#include "patcher/DataKind.h"

#include <algorithm>
#include <cstdint>

namespace tw {

namespace {

// An ending of any kind's encoded files, as the kinds' table lists them.
bool IsEncodedName(std::string_view name)
{
    for (DataKind kind : {DataKind::Art, DataKind::Texture, DataKind::Gump}) {
        for (std::string_view ending : InfoOf(kind).endings) {
            if (EndsWithNoCase(name, ending))
                return true;
        }
    }
    return false;
}

} // namespace

std::vector<std::string> FindEncodedFiles(const std::filesystem::path& root)
{
    std::vector<std::string> names = ListPlainFiles(root, workfolder::kEncoded);
    std::erase_if(names, [](const std::string& name) { return !IsEncodedName(name); });
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return LessNoCase(a, b); });
    return names;
}

ConfigLines BuildConfigLines(const std::vector<std::string>& names, ConfigIdSource source,
                             std::string_view counterText)
{
    ConfigLines result;
    result.counterText = std::string(counterText);
    for (const std::string& name : names) {
        // A name shorter than five characters is read whole.
        const std::string_view head = std::string_view(name).substr(0, 5);
        std::string id;
        switch (source) {
        case ConfigIdSource::HexName:
            id = DecDigits(HexStrToInt(head));
            break;
        case ConfigIdSource::DecName:
            id = DecDigits(static_cast<std::uint32_t>(IntFromText(head, 0)));
            break;
        case ConfigIdSource::HexId:
        case ConfigIdSource::DecId: {
            const auto value = static_cast<std::uint32_t>(IntFromText(result.counterText, 0));
            id = source == ConfigIdSource::HexId ? "x" + HexDigits(value, 5) : DecDigits(value);
            result.counterText = std::to_string(static_cast<std::uint32_t>(value + 1u));
            break;
        }
        }
        result.lines.push_back(id + " " + name);
    }
    return result;
}

} // namespace tw
