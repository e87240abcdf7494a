// A patch run in a process of its own, for the tests that kill one on Windows:
//   patch_child.exe ROOT [STEP EVENT]
// runs the texture patch in ROOT; with STEP, at that step of the commit it
// signals the named event EVENT and waits to be killed. Exits 0 on success,
// 3 when another run holds newmulfiles, 1 on any other error.
#include "patcher/NewPair.h"
#include "patcher/PatchEngine.h"
#include "PatchFixture.h"

#include "common/Error.h"

#include <windows.h>

#include <shellapi.h>

#include <string>

int main()
{
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (args == nullptr || count < 2)
        return 2;
    const std::filesystem::path root(args[1]);
    if (count >= 4) {
        const int killAt = std::stoi(args[2]);
        const std::wstring event = args[3];
        tw::NewPair::SetStepHook([killAt, event](int step) {
            if (step != killAt)
                return;
            const HANDLE reached = OpenEventW(EVENT_MODIFY_STATE, FALSE, event.c_str());
            SetEvent(reached);
            Sleep(INFINITE);
        });
    }
    try {
        tw::NullProgress progress;
        tw::RunPatch(root, tw::DataKind::Texture, std::string(twtest::kDefaultKey), progress, [](const auto&) {}, twtest::AnyBlob);
    } catch (const tw::Error& error) {
        return std::string(error.what()).find("is in use by another patch run") != std::string::npos ? 3 : 1;
    }
    return 0;
}
