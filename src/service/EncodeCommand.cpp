#include "EncodeCommand.h"

#include "TNMFTP.h"

#include "common/Paths.h"

namespace tw {

namespace {

void UploadFrom(const std::filesystem::path& root, TNMFTP& ftp, std::string_view folder, const std::string& name)
{
    const std::string built = std::string(folder) + name;
    ftp.Upload(ResolvePath(root, built), ShownPath(built), QString::fromStdString(name));
}

} // namespace

void RunEncode(const std::filesystem::path& root, TNMFTP& ftp, const EncodeSource& source, Progress& progress)
{
    if (!ftp.Connected())
        return;

    progress.Start(SelectedCount(source));

    for (int i = 0; i < source.ItemCount(); ++i) {
        if (!source.Selected(i))
            continue;
        const std::string name = source.ItemText(i);
        SendEncodeJob(root, ftp, workfolder::kImagesBuilt, name, source.TransparentColour(), source.Kind());
        progress.Step();
    }
}

void SendEncodeJob(const std::filesystem::path& root, TNMFTP& ftp, std::string_view folder, const std::string& name,
                   ColourValue transparent, PictureKind type)
{
    const std::string descriptor = WriteJobDescriptor(root, folder, name, transparent, type);
    UploadFrom(root, ftp, folder, name);
    UploadFrom(root, ftp, folder, descriptor);
}

} // namespace tw
