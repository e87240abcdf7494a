#include "ImageList.h"

#include "common/Paths.h"
#include "common/WorkingFolder.h"

#include <algorithm>

namespace tw {

std::vector<std::string> FindBitmaps(const std::filesystem::path& root)
{
    std::vector<std::string> names = ListPlainFiles(root, workfolder::kImages);
    std::erase_if(names, [](const std::string& name) { return !EndsWithNoCase(name, ".bmp"); });
    return names;
}

} // namespace tw
