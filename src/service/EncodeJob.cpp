#include "EncodeJob.h"

#include "common/Error.h"
#include "common/IniFile.h"
#include "common/Numbers.h"
#include "common/Paths.h"

#include <fstream>

namespace tw {

namespace {

constexpr const char* kSection = "Info";

std::string KeyError(std::string_view key, const std::string& shown, std::string_view what)
{
    return "The key " + std::string(key) + " in section " + kSection + " of " + shown + " must be "
        + std::string(what);
}

} // namespace

std::string DescriptorName(std::string_view bitmapName)
{
    const auto dot = bitmapName.rfind('.');
    return std::string(bitmapName.substr(0, dot)) + ".ini";
}

std::string ImagesPath(std::string_view name)
{
    return std::string(kImagesFolder) + std::string(name);
}

std::string WriteJobDescriptor(const std::filesystem::path& root, std::string_view folder,
                               const std::string& bitmapName, ColourValue transparent, JobType type)
{
    const std::string bitmapBuilt = std::string(folder) + bitmapName;
    const std::filesystem::path bitmap = ResolvePath(root, bitmapBuilt);
    std::error_code ec;
    std::ifstream in(bitmap, std::ios::binary | std::ios::ate);
    if (!in || std::filesystem::is_directory(bitmap, ec))
        throw Error(CannotOpenFile(ShownPath(bitmapBuilt)));
    const auto size = static_cast<long long>(in.tellg());
    in.close();

    const std::string name = DescriptorName(bitmapName);
    const std::string descriptorBuilt = std::string(folder) + name;
    const std::string shown = ShownPath(descriptorBuilt);
    const std::filesystem::path descriptor = ResolvePath(root, descriptorBuilt);
    IniFile ini = IniFile::LoadForUpdate(descriptor, shown);
    ini.Write(kSection, "BMPSize", std::to_string(size));
    ini.Write(kSection, "TransparentColor", std::to_string(static_cast<std::int32_t>(transparent)));
    ini.Write(kSection, "Type", std::to_string(static_cast<int>(type)));
    ini.Save(descriptor, shown);
    return name;
}

JobDescriptorValues ReadJobDescriptor(const std::filesystem::path& root, std::string_view folder,
                                      std::string_view bitmapName)
{
    const std::string built = std::string(folder) + DescriptorName(bitmapName);
    const std::string shown = ShownPath(built);
    const IniFile ini = IniFile::Load(ResolvePath(root, built), shown);
    JobDescriptorValues values;
    if (const auto text = ini.Read(kSection, "Type")) {
        const auto type = ParseIntText(*text);
        if (!type || *type < 0 || *type > 3)
            throw Error(KeyError("Type", shown, "0, 1, 2 or 3"));
        values.type = static_cast<JobType>(*type);
    }
    if (const auto text = ini.Read(kSection, "TransparentColor")) {
        const auto colour = ParseIntText(*text);
        if (!colour || *colour < 0 || *colour > 0xFFFFFF)
            throw Error(KeyError("TransparentColor", shown, "a colour value from 0 to 16777215"));
        values.transparent = static_cast<ColourValue>(*colour);
    }
    return values;
}

} // namespace tw
