// The one table of tilewright-cli's commands: names, usage texts and
// options. The manual page tilewright-cli(1) is checked against what this
// prints, so a new option or setting named here must be named there too.
#include "CommandTable.h"

#include <algorithm>
#include <iostream>
#include <string>

namespace tw::cli {

namespace {

constexpr std::string_view kProgram = "tilewright-cli";

int RunHelp(const Context& context);

constexpr CommandOption kHolesOptions[] = {
    {"--style", "", "hex, dec, sphere or wp"},
};

constexpr CommandOption kConfigOptions[] = {
    {"--start", "", "a text"},
};

constexpr CommandOption kEncodeOptions[] = {
    {"--kind", "", "item, tile, texture or gump"},
    {"--transparent", "", "a colour (#RRGGBB, or a colour value from 0 to 16777215)"},
    {"--check", "", ""},
    {"--job", "", ""},
    {"--key", "", "a DescrambleKey"},
    {"--limits", "", ""},
};

constexpr CommandOption kExportOptions[] = {
    {"-o", "--output", "a file ending in .png or .bmp"},
    {"--all", "", "a folder"},
    {"--from", "", "mulfiles or newmulfiles"},
    {"--format", "", "png or bmp"},
};

constexpr CommandOption kVerifyOptions[] = {
    {"--from", "", "mulfiles or newmulfiles"},
};

constexpr CommandOption kPutOptions[] = {
    {"--transparent", "", "a colour (#RRGGBB, or a colour value from 0 to 16777215)"},
};

constexpr CommandOption kEncodeJobOptions[] = {
    {"--kind", "", "item, tile, texture or gump"},
    {"--transparent", "", "a colour (#RRGGBB, or a colour value from 0 to 16777215)"},
    {"--trust", "", "the SHA-256 fingerprint of a certificate"},
};

constexpr CommandOption kFinishedOptions[] = {
    {"--trust", "", "the SHA-256 fingerprint of a certificate"},
};

constexpr CommandOption kFetchOptions[] = {
    {"--all", "", ""},
    {"--trust", "", "the SHA-256 fingerprint of a certificate"},
};

constexpr CommandOption kServiceOptions[] = {
    {"--host", "", "a host name or address"},
    {"--port", "", "a port from 1 to 65535"},
    {"--passive", "", "0 or 1"},
    {"--tls", "", "auto, required or off"},
    {"--timeout", "", "0 or a number of seconds from 1 to 86400"},
    {"--trust-certificate", "", "the SHA-256 fingerprint of a certificate"},
};

constexpr CommandOption kDemoOptions[] = {
    {"--port", "", "a port from 1 to 65535"},
    {"--service", "", "the encoding service's program"},
};

constexpr std::string_view kSessionNote =
    "encode-job, finished and fetch log in to the encoding service as Connect\n"
    "does: Host, Port, Passive and TimeOut of section Service and UserID of\n"
    "section Access in tilewright.ini. The password comes from the environment\n"
    "variable TILEWRIGHT_PASSWORD, else from the credential store where the\n"
    "window keeps it, else it is asked on the terminal; never from an argument.\n"
    "Without any of them the command fails at once.\n"
    "TLS in section Service (auto, required, off) says whether the session is\n"
    "encrypted. With auto, a host that gave an encrypted session before\n"
    "(section EncryptedHosts) or has a trusted certificate must encrypt: one\n"
    "that refuses gets no account, and the command fails. Any other host\n"
    "that refuses is named on stderr as not encrypted before the account is\n"
    "sent. A server certificate that fails verification is trusted only\n"
    "when its SHA-256 fingerprint is in section TrustedCertificates or given\n"
    "with --trust SHA256 after the command (64 hex digits, colons allowed;\n"
    "repeat it for more); otherwise the command fails.\n";

const CommandEntry kCommands[] = {
    {"patch", "patch art|texture|gump",
     "Writes the encoded files that patch/<kind>.txt names (from ENCODED) into\n"
     "new copies of the kind's index and data file: reads mulfiles, writes\n"
     "newmulfiles (whole or not at all). Lines of the patch list:\n"
     "  xHHHHH NAME   slot id in five hex digits, then the encoded file's name\n"
     "  DDDDD NAME    slot id in five decimal places, then the name\n"
     "  // note       ignored (so is any line with \"/\" as character 1 or 2)\n"
     "Success prints nothing. Without the patch list nothing is done, and the\n"
     "command fails. Uses DescrambleKey of section Service in tilewright.ini.\n",
     {}, RunPatchCommand},
    {"holes", "holes tile|item|texture|gump [--style hex|dec|sphere|wp]",
     "Lists the free slots of an unpatched index file in mulfiles, one per line\n"
     "on stdout, as the \"Hole Seek\" buttons do: tile = artidx.mul records 0 to\n"
     "16383, item = artidx.mul 16384 to 32767, texture = texidx.mul 0 to 4095,\n"
     "gump = gumpidx.mul 0 to 65535. --style (default hex): hex prints x04023,\n"
     "dec 16419; sphere and wp print item-definition stubs and apply to item\n"
     "only (the others then print dec). The last stderr line is the status,\n"
     "e.g. \"Status : 17 free Slots\". A missing index file is named on stderr,\n"
     "nothing is printed, and the command fails.\n",
     kHolesOptions, RunHoles},
    {"config", "config hexname|decname|hexid|decid [--start TEXT] [NAME...]",
     "Prints one patch-list line (id, blank, name) per encoded file in ENCODED\n"
     "(.item, .tex, .tile, .gump), in the list's order, as the config builder\n"
     "does; with NAMEs, for those files only (a NAME not listed is an error).\n"
     "hexname: the first five characters of the name read as hex, printed in\n"
     "decimal; decname: read as a number (0 if not one); hexid and decid: a\n"
     "running id from --start TEXT (default 16384; decimal, or hex after $, x\n"
     "or 0x; not a number counts as 0), printed as x04000 or 16384. For hexid\n"
     "and decid the last stderr line is \"next id: \" and the next start text.\n",
     kConfigOptions, RunConfig},
    {"encode",
     "encode [--kind item|tile|texture|gump] [--transparent COLOUR] [--check] BITMAP...\n"
     "encode --job [--check] [--key KEY] BITMAP...\n"
     "encode --limits [--key KEY]",
     "Encodes each bitmap into the client's picture format and writes the\n"
     "finished file ENCODED/<stem>.<item|tile|tex|gump>, <stem> the bitmap's\n"
     "name as it is on disk, scrambled with DescrambleKey of tilewright.ini,\n"
     "ready for patch; a line on stderr names each file written. BITMAP paths\n"
     "are relative to the working folder, names matched without regard to case.\n"
     "The kind and the transparent colour come from the job descriptor\n"
     "<stem>.ini beside the bitmap (Type, TransparentColor); --kind and\n"
     "--transparent win over it, and with --kind and no colour from either\n"
     "the transparent colour is 0 (black). COLOUR is #RRGGBB or a colour value\n"
     "as the descriptor stores it (decimal 0x00BBGGRR). Sizes: tile 44 x 44,\n"
     "texture 64 x 64 or 128 x 128, item and gump sides 1 to 65,535 (at most\n"
     "16,777,216 pixels), checked on the bitmap's header before its pixels are\n"
     "read. Items and gumps store colour 0 as 0,0,8; the line on stderr counts\n"
     "those pixels. A BITMAP may also be a PNG, GIF or another format the image\n"
     "library reads; one with an alpha channel is transparent where its alpha\n"
     "is 0 to 127 and stored where it is 128 to 255 (--transparent is not used,\n"
     "and stderr says so), and stderr counts its pixels of alpha 1 to 254 and\n"
     "which way they went. Bitmaps are done in the order given; the first that fails\n"
     "stops the command, files written before it stay, and no file is left\n"
     "half written.\n"
     "--check: checks each bitmap as encode would, without encoding or writing:\n"
     "the descriptor's values, then the bitmap's header against the kind's\n"
     "sizes; prints \"BITMAP: KIND, WIDTH x HEIGHT pixels, transparent COLOUR\"\n"
     "per bitmap on stdout. The first that fails stops the command.\n"
     "--job: takes each bitmap as a job sent to the encoding service: the\n"
     "descriptor must be there with Type and BMPSize, and BMPSize must be the\n"
     "bitmap file's size in bytes; --kind and --transparent do not go with it.\n"
     "The encoding service checks and encodes its jobs this way. A job's\n"
     "bitmap must be a BMP file by its content, whatever its name.\n"
     "--key KEY: scrambles with KEY instead of tilewright.ini's DescrambleKey.\n"
     "--limits: prints what the encoding service holds jobs to, a line each:\n"
     "DefaultKey= the default DescrambleKey, MaxPicturePixels= the largest\n"
     "picture, MaxBitmapBytes= the largest bitmap file; with --key, checks KEY\n"
     "first.\n",
     kEncodeOptions, RunEncode},
    {"export",
     "export art|texture|gump ID [--from mulfiles|newmulfiles] -o OUT\n"
     "export art|texture|gump --all DIR [--format png|bmp] [--from mulfiles|newmulfiles]\n"
     "export FINISHED_FILE -o OUT",
     "Decodes a picture of the client's files and writes it as PNG or BMP,\n"
     "chosen by OUT's ending (.png or .bmp); transparent pixels get alpha 0 (a\n"
     "BMP is 32 bits with alpha). ID is x04023 (hex) or 16419 (decimal); art\n"
     "ids below x04000 are land tiles, the rest items. --from picks the pair\n"
     "read (default mulfiles). --all writes every used slot as\n"
     "DIR/<kind>-x<5 hex digits>.png (art-x04023.png), or .bmp with --format\n"
     "bmp, using every core; a broken one is named on stderr and the rest go\n"
     "on (exit 1 at the end). FINISHED_FILE is an encoded file (.item, .tile,\n"
     ".tex, .gump) descrambled with DescrambleKey.\n"
     "-o may be spelled --output. Paths are relative to the working folder. A\n"
     "free slot, a broken blob, or OUT that is or leads to an index or data\n"
     "file of mulfiles or newmulfiles: exit 1 and no file written.\n",
     kExportOptions, RunExport},
    {"verify", "verify art|texture|gump [--from mulfiles|newmulfiles]",
     "Checks every used slot of the kind's index and data file as the decoder\n"
     "reads it, keeping no picture: the same check a patch run makes of each\n"
     "line's encoded file. Each broken slot is a line on stdout with its reason\n"
     "(\"Slot x04025 of ./mulfiles/art.mul is not a valid item picture: ...\"),\n"
     "and the rest go on. --from picks the pair read (default mulfiles; use\n"
     "newmulfiles to check a patch result). The last stderr line counts the\n"
     "pictures checked and the broken ones; any broken one fails the command.\n"
     "A file that cannot be opened, or an index too short for the kind's\n"
     "records, fails it at once.\n",
     kVerifyOptions, RunVerify},
    {"put", "put art|texture|gump SLOT [--transparent COLOUR] PICTURE...",
     "Puts each picture into a slot in one step: encodes it on this machine\n"
     "into ENCODED/<stem>.<item|tile|tex|gump> (the kind follows the slot: art\n"
     "below x04000 a land tile, from x04000 an item), writes its line into\n"
     "patch/<kind>.txt and patches the kind as patch does; prints the lines\n"
     "written. The first picture goes to SLOT (x04023 or 16419), each further\n"
     "one to the next slot after the previous one that is free in mulfiles and\n"
     "not yet named in the list. A line for the same slot is replaced; every\n"
     "other line and the list's line endings are kept. PICTURE is a BMP, PNG,\n"
     "GIF or another format the image library reads. A BMP, or a picture\n"
     "without an alpha channel, is transparent where it has the colour of\n"
     "--transparent (as encode: else the job descriptor's, else black); any\n"
     "other picture's alpha decides: alpha 0 to 127 transparent, 128 to 255\n"
     "stored, and stderr counts the pixels of alpha 1 to 254. The finished\n"
     "files, the list and newmulfiles change as one unit: after a failure\n"
     "nothing of them has changed. undo takes the run back.\n",
     kPutOptions, RunPut},
    {"undo", "undo",
     "Puts back the newmulfiles that the last patch run (patch, put, or the\n"
     "window's) replaced, which every run keeps beside newmulfiles, and after\n"
     "put the patch list and the finished files it replaced in ENCODED as they\n"
     "were (the finished files it made stay), as one unit; the state undone is\n"
     "kept in its place, so a second undo redoes. Prints what it did in one\n"
     "line (\"undo: ...\" or \"redo: ...\"). Without a kept state it says so and\n"
     "fails.\n",
     {}, RunUndo},
    {"encode-job", "encode-job [--kind item|tile|texture|gump] [--transparent COLOUR] [--trust SHA256] BITMAP...",
     "Sends an encode job per bitmap, in the order given, as Encode does: writes\n"
     "the job descriptor beside the bitmap (<stem>.ini), then uploads the bitmap\n"
     "and the descriptor. BITMAP is a path relative to the working folder\n"
     "(images/sword.bmp), matched without regard to case. The kind and the\n"
     "transparent colour come from the options, else from the descriptor\n"
     "already there, else item and black. COLOUR is #RRGGBB or a colour value\n"
     "as the descriptor stores it (decimal 0x00BBGGRR: 16711935 is magenta).\n",
     kEncodeJobOptions, RunEncodeJob, kSessionNote},
    {"finished", "finished [--trust SHA256]",
     "Lists the finished files waiting on the encoding service, one per line,\n"
     "as Search on the Download tab lists them.\n",
     kFinishedOptions, RunFinished, kSessionNote},
    {"fetch", "fetch [--trust SHA256] NAME... | --all",
     "Downloads each finished file into ENCODED (which must exist), then deletes\n"
     "it on the service, as Download does; a line on stderr names each file\n"
     "fetched. NAMEs are fetched without listing first, --all fetches every\n"
     "finished file listed. With NAMEs a failure stops the run: files fetched\n"
     "before it stay, the failing one stays on the service, and no file is left\n"
     "half written. --all reports each file it cannot fetch (a name no disk\n"
     "could store or that holds control characters among them), goes on with\n"
     "the rest and then fails.\n",
     kFetchOptions, RunFetch, kSessionNote},
    {"service",
     "service\n"
     "service [--host HOST] [--port PORT] [--passive 0|1] [--tls auto|required|off] [--timeout SECONDS]"
     " [--trust-certificate SHA256]",
     "Without options, prints the connection settings of section Service in\n"
     "tilewright.ini, one KEY=VALUE line each (Host, Port, Passive, TLS,\n"
     "TimeOut): what the file holds, or the built-in value of a key it lacks.\n"
     "With options, writes the values given into section Service, as the\n"
     "window's Service dialog does and with its checks: Host without blanks or\n"
     "control characters, Port 1 to 65535, Passive 1 for passive mode (PASV)\n"
     "and 0 for active (PORT), TLS auto, required or off, TimeOut 0 (no\n"
     "time-out) or seconds up to 86400. Every other line of the file is kept;\n"
     "a value refused writes nothing and fails the command.\n"
     "--trust-certificate keeps the certificate with that SHA-256 fingerprint\n"
     "trusted for the host and port in section TrustedCertificates, as \"Trust\n"
     "this certificate\" does; the same certificate kept for another port of\n"
     "that host goes. A settings file that is there but cannot be read is\n"
     "neither shown nor written.\n",
     kServiceOptions, RunService},
    {"demo", "demo [--port PORT] [--service PROGRAM] FOLDER",
     "Makes a demo working folder in FOLDER, which must not exist or be empty:\n"
     "four bitmaps drawn here in IMAGES, a small client made up here in\n"
     "mulfiles (every slot free but four), patch/art.txt with one line to try,\n"
     "and tilewright.ini for the user ID demo and a service on\n"
     "127.0.0.1:PORT (default 2121) whose certificate it trusts. Beside it,\n"
     "FOLDER-service holds that service's certificate (made by the service,\n"
     "kept when there) and an accounts file with the account demo and a\n"
     "password drawn at random. Prints the one command that starts the service\n"
     "and Tilewright on the folder. --service names the encoding service's\n"
     "program (default: tilewright-encoding-service beside this program, else\n"
     "on PATH). FOLDER is relative to the working folder.\n",
     kDemoOptions, RunDemo},
    {"help", "help [COMMAND]", "Shows the usage of COMMAND, or the help of the program.\n", {}, RunHelp, {}, false},
};

void PrintLines(std::ostream& out, std::string_view text, std::string_view indent)
{
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (!line.empty())
            out << indent;
        out << line << '\n';
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
}

int RunHelp(const Context& context)
{
    const auto& operands = context.args.operands;
    if (operands.size() > 1)
        throw UsageProblem("one command at a time, got " + Quoted(operands[1]));
    if (operands.empty()) {
        PrintHelp(std::cout);
        return kExitOk;
    }
    const CommandEntry* command = FindCommand(operands[0]);
    if (!command)
        throw UsageProblem("unknown command " + Quoted(operands[0]));
    PrintCommandHelp(std::cout, *command);
    return kExitOk;
}

} // namespace

std::span<const CommandEntry> CommandTable() { return kCommands; }

const CommandEntry* FindCommand(std::string_view name)
{
    const auto found = std::find_if(std::begin(kCommands), std::end(kCommands),
                                    [&](const CommandEntry& command) { return command.name == name; });
    return found == std::end(kCommands) ? nullptr : &*found;
}

void PrintHelp(std::ostream& out)
{
    out << "Usage: tilewright-cli [-C DIR] COMMAND [ARGS...]\n"
           "       tilewright-cli COMMAND --help | help COMMAND\n"
           "       tilewright-cli --help | --version\n"
           "\n"
           "Runs one of Tilewright's file tools, or a session with the encoding\n"
           "service, in the working folder, which holds mulfiles, newmulfiles, patch,\n"
           "images, ENCODED and tilewright.ini.\n"
           "\n"
           "Options:\n"
           "  -C DIR      work in DIR instead of the current folder\n"
           "  -h, --help  show this help\n"
           "  --version   show the version\n"
           "\n"
           "Every command takes its options before, after or between its other\n"
           "words; a value follows its option as the next word or after \"=\"\n"
           "(--kind=item), and \"--\" ends the options (for a name that starts\n"
           "with \"-\"). COMMAND --help shows that command's usage alone.\n"
           "\n"
           "Commands:\n";
    const auto commands = CommandTable();
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const CommandEntry& command = commands[i];
        PrintLines(out, command.synopsis, "  ");
        PrintLines(out, command.description, "      ");
        // A shared paragraph once, after the last command that shares it.
        if (!command.note.empty() && (i + 1 == commands.size() || commands[i + 1].note != command.note)) {
            out << '\n';
            PrintLines(out, command.note, "  ");
        }
        out << '\n';
    }
    out << "Exit codes: 0 done, 1 failed (the message on stderr), 2 usage error.\n";
}

void PrintCommandHelp(std::ostream& out, const CommandEntry& command)
{
    std::string_view forms = command.synopsis;
    std::string_view lead = "Usage: ";
    while (!forms.empty()) {
        const std::size_t end = forms.find('\n');
        out << lead << kProgram << (command.inFolder ? " [-C DIR] " : " ") << forms.substr(0, end) << '\n';
        forms = end == std::string_view::npos ? std::string_view() : forms.substr(end + 1);
        lead = "       ";
    }
    out << '\n';
    PrintLines(out, command.description, "");
    if (!command.note.empty()) {
        out << '\n';
        PrintLines(out, command.note, "");
    }
    out << "\nExit codes: 0 done, 1 failed (the message on stderr), 2 usage error.\n";
}

} // namespace tw::cli
