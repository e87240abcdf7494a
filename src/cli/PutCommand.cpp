// tilewright-cli put and undo: pictures into slots in one step, and the last
// patch run taken back.
#include "ArgPaths.h"
#include "Commands.h"
#include "JobOptions.h"
#include "TerminalProgress.h"

#include "common/Numbers.h"
#include "common/ShownText.h"
#include "common/Settings.h"
#include "patcher/DataKind.h"
#include "put/PutPictures.h"

#include <iostream>

namespace tw::cli {

namespace {

// Resolves a PICTURE against the working folder. Its name is the resolved path's file name; when
// that is empty, it is the text after the last "/" or "\" of the argument, or the whole argument
// when it has neither.
PictureArgument PictureOf(const Context& context, const std::string& argument)
{
    if (argument.empty())
        throw UsageProblem("an empty PICTURE names no file");
    PictureArgument picture;
    picture.path = ArgPath(context.root, argument);
    // As typed (a "\\" stays one), with control characters written out.
    picture.shown = ShownText(argument);
    const std::string onDisk = picture.path.filename().string();
    const auto slash = argument.find_last_of("/\\");
    picture.name = onDisk.empty() ? argument.substr(slash == std::string::npos ? 0 : slash + 1) : onDisk;
    return picture;
}

} // namespace

int RunPut(const Context& context)
{
    // Operand 0 is the kind, operand 1 the slot, and operands 2 and on are the pictures. All are
    // checked before anything is planned or written.
    const auto& words = context.args.operands;
    const DataKind kind = KindOperand(context);
    if (words.size() < 2)
        throw UsageProblem("which slot: x04023 or 16419");
    const auto slot = ParseSlotIdText(words[1]);
    if (!slot)
        throw UsageProblem("slot " + Quoted(words[1]) + " is no slot id (x04023 or 16419)");
    if (words.size() < 3)
        throw UsageProblem("which picture: at least one PICTURE");
    // Stays nullopt without --transparent, and is passed on as nullopt.
    std::optional<ColourValue> transparent;
    if (const auto colour = context.args.Value("--transparent")) {
        transparent = ColourFromText(*colour);
        if (!transparent)
            throw UsageProblem(Quoted(*colour) + " is not a colour (#RRGGBB, or a colour value from 0 to 16777215)");
    }
    std::vector<PictureArgument> pictures;
    for (std::size_t i = 2; i < words.size(); ++i)
        pictures.push_back(PictureOf(context, words[i]));

    // The plan's notes are printed only after the run, after the progress display has ended.
    const std::vector<PutLine> plan = PlanPut(context.root, kind, *slot, pictures);
    TerminalProgress progress;
    // Qualified as tw::RunPut so that the call reaches the library's put rather than this
    // function, which has the same name in tw::cli.
    const PutResult result
        = tw::RunPut(context.root, kind, Settings::Read(context.root).service.descrambleKey, plan, transparent, progress);
    for (const PutLine& line : plan) {
        if (!line.note.empty())
            PrintError("put: " + line.note);
    }
    for (const std::string& note : result.notes)
        PrintError("put: " + note);
    for (const std::string& line : result.lines)
        std::cout << line << '\n';
    // Notes alone never make the run fail; only a thrown error does.
    return kExitOk;
}

// Each undo flips the state, so the message always says what the next undo will do.
int RunUndo(const Context& context)
{
    if (!context.args.operands.empty())
        throw UsageProblem("undo takes no words, got " + Quoted(context.args.operands[0]));
    switch (UndoLastPatch(context.root)) {
    case UndoOutcome::Undone:
        std::cout << "undo: the last patch run is undone; undo again redoes it\n";
        break;
    case UndoOutcome::Redone:
        std::cout << "redo: the undone patch run is back; undo again undoes it\n";
        break;
    case UndoOutcome::FinishedInterrupted:
        std::cout << "undo: an undo that was interrupted is finished; undo again redoes it\n";
        break;
    case UndoOutcome::FinishedInterruptedRedo:
        std::cout << "redo: a redo that was interrupted is finished; undo again undoes it\n";
        break;
    }
    return kExitOk;
}

} // namespace tw::cli
