// tilewright-cli encode: bitmaps into finished files in ENCODED, with the
// codec the window and the service use; --check judges them without encoding.
#include "ArgPaths.h"
#include "Commands.h"
#include "JobOptions.h"

#include "codec/Codec.h"
#include "common/Error.h"
#include "common/JobDescriptor.h"
#include "common/Settings.h"
#include "encoder/LocalEncode.h"
#include "imaging/Picture.h"

#include <QImageReader>

#include <iostream>
#include <optional>

namespace tw::cli {

namespace {

// One BITMAP argument: the file, the path as typed (for messages), and the
// name it has on disk, which the finished file and the descriptor are named
// after, as the window and encode-job name them.
struct Bitmap {
    std::filesystem::path path;
    std::string shown;
    std::string folder; // as typed, up to the last separator inclusive ("IMAGES/")
    std::string name;   // on disk where the file exists, else as typed
};

Bitmap Locate(const Context& context, const std::string& argument)
{
    Bitmap bitmap;
    bitmap.path = ArgPath(context.root, argument);
    bitmap.shown = ShownPath(argument);
    const auto slash = argument.find_last_of("/\\");
    bitmap.folder = slash == std::string::npos ? std::string() : argument.substr(0, slash + 1);
    const std::string typed = argument.substr(bitmap.folder.size());
    const std::string onDisk = bitmap.path.filename().string();
    bitmap.name = onDisk.empty() ? typed : onDisk;
    return bitmap;
}

// The kind and transparent colour of one bitmap. From the command line: the
// options win, the job descriptor beside the bitmap gives the rest; with a
// kind and no colour from either, the colour is 0, as a new descriptor holds.
// As a job (--job): the descriptor alone, held to the service's rule.
std::pair<PictureKind, ColourValue> JobOf(const Context& context, const JobOptions& options, bool asJob,
                                          const Bitmap& bitmap)
{
    JobDescriptorValues stored;
    const std::string built = bitmap.folder + DescriptorName(bitmap.name);
    const std::string shown = ShownPath(built);
    if (asJob) {
        stored = ReadJobDescriptorFile(ArgPath(context.root, built), shown);
        std::error_code ec;
        const std::uintmax_t size = std::filesystem::file_size(bitmap.path, ec);
        if (ec || !std::filesystem::is_regular_file(bitmap.path, ec))
            throw Error(CannotOpenFile(bitmap.shown)).At(bitmap.shown);
        CheckJobAsSent(stored, shown, bitmap.shown, size);
    } else if (!options.kind || !options.transparent) {
        stored = ReadJobDescriptorFile(ArgPath(context.root, built), shown);
        if (!stored.found && !options.kind)
            throw Error(NoDescriptorText(shown, bitmap.shown) + "; give the kind with --kind").At(shown);
        if (!stored.type && !options.kind)
            throw Error(NoTypeText(shown) + "; give the kind with --kind").At(shown);
    }
    const JobChoice job = MergeJob(options, stored);
    return {job.kind, job.transparent};
}

// A job's picture is a BMP file by its content: another format the image
// library would read is refused as such, whatever the file's name.
void CheckJobIsBmp(const Bitmap& bitmap)
{
    try {
        ReadBitmapShape(bitmap.path, bitmap.shown);
    } catch (const Error& error) {
        // Anything else is the check's and the encode's own to report.
        const QByteArray format = QImageReader::imageFormat(QString::fromStdString(bitmap.path.string()));
        if (error.what() != std::string(kBitmapNotValid) || format.isEmpty() || format == "bmp")
            return;
        throw Error(bitmap.shown + " is not a BMP file: a job's picture must be a bitmap").At(bitmap.shown);
    }
}

// encode --limits: what the encoding service holds jobs to, from the rules
// the program itself keeps.
int PrintLimits(const Context& context)
{
    if (const auto key = context.args.Value("--key"))
        CheckDescrambleKey(*key);
    std::cout << "DefaultKey=" << ServiceSettings{}.descrambleKey << '\n'
              << "MaxPicturePixels=" << kMaxPicturePixels << '\n'
              << "MaxBitmapBytes=" << kMaxJobBitmapBytes << '\n';
    return kExitOk;
}

} // namespace

int RunEncode(const Context& context)
{
    if (context.args.Has("--limits"))
        return PrintLimits(context);
    const bool check = context.args.Has("--check");
    const bool asJob = context.args.Has("--job");
    for (const char* option : {"--kind", "--transparent"}) {
        if (asJob && context.args.Has(option))
            throw UsageProblem(Quoted(option) + " does not go with '--job', which takes the descriptor's values");
    }
    const JobOptions options = JobOptionsOf(context.args);
    std::string key;
    if (!check) {
        const auto given = context.args.Value("--key");
        key = given ? *given : Settings::Read(context.root).service.descrambleKey;
        CheckDescrambleKey(key);
    }
    for (const std::string& argument : options.bitmaps) {
        const Bitmap bitmap = Locate(context, argument);
        const auto [kind, transparent] = JobOf(context, options, asJob, bitmap);
        if (asJob)
            CheckJobIsBmp(bitmap);
        if (check) {
            const BmpShape shape = CheckBitmapFile(bitmap.path, bitmap.shown, kind);
            std::cout << bitmap.shown << ": " << WordOf(kind) << ", " << shape.width << " x " << shape.height
                      << " pixels, transparent " << transparent << '\n';
            continue;
        }
        const EncodedBitmap done
            = EncodeBitmapFile(context.root, bitmap.path, bitmap.shown, bitmap.name, kind, transparent, key);
        std::string line = "encode: " + done.shownTarget;
        if (HasTransparency(kind))
            line += ": " + BlackRuleNote(done.blackPixels);
        PrintError(line);
        if (!done.alphaNote.empty())
            PrintError("encode: " + done.alphaNote);
        if (done.alphaDecides && options.transparent && HasTransparency(kind))
            PrintError("encode: --transparent is not used for " + bitmap.shown + ": its alpha channel decides transparency");
    }
    return kExitOk;
}

} // namespace tw::cli
