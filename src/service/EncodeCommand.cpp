#include "EncodeCommand.h"

#include "TNMFTP.h"

#include "common/Paths.h"

namespace tw {

namespace {

void UploadFromImages(const std::filesystem::path& root, TNMFTP& ftp, const std::string& name)
{
    const std::string built = ImagesPath(name);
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
        const std::string descriptor = WriteJobDescriptor(root, name, source.TransparentColour(), source.Kind());
        UploadFromImages(root, ftp, name);
        UploadFromImages(root, ftp, descriptor);
        progress.Step();
    }
}

} // namespace tw
