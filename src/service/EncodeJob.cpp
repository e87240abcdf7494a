#include "EncodeJob.h"

#include "common/Error.h"
#include "common/IniFile.h"
#include "common/Numbers.h"
#include "common/Paths.h"

#include <fstream>

namespace tw {

std::uint64_t JobBitmapSize(const std::filesystem::path& root, std::string_view folder, const std::string& bitmapName)
{
    const std::string bitmapBuilt = std::string(folder) + bitmapName;
    const std::filesystem::path bitmap = ResolvePath(root, bitmapBuilt);
    std::error_code ec;
    std::ifstream in(bitmap, std::ios::binary | std::ios::ate);
    if (!in || std::filesystem::is_directory(bitmap, ec))
        throw Error(CannotOpenFile(ShownPath(bitmapBuilt))).At(ShownPath(bitmapBuilt));
    return static_cast<std::uint64_t>(in.tellg());
}

std::string WriteJobDescriptor(const std::filesystem::path& root, std::string_view folder,
                               const std::string& bitmapName, ColourValue transparent, PictureKind type)
{
    const std::uint64_t size = JobBitmapSize(root, folder, bitmapName);

    const std::string name = DescriptorName(bitmapName);
    const std::string descriptorBuilt = std::string(folder) + name;
    const std::string shown = ShownPath(descriptorBuilt);
    const std::filesystem::path descriptor = ResolvePath(root, descriptorBuilt);
    IniFile ini = IniFile::LoadForUpdate(descriptor, shown);
    ini.Write("Info", "BMPSize", std::to_string(size));
    ini.Write("Info", "TransparentColor", std::to_string(static_cast<std::int32_t>(transparent)));
    ini.Write("Info", "Type", std::to_string(static_cast<int>(type)));
    ini.Save(descriptor, shown);
    return name;
}

} // namespace tw
