// tilewright-cli service: the connection settings of section Service, shown
// or written as the window's Service dialog writes them.
#include "Commands.h"

#include "common/Settings.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <optional>

namespace tw::cli {

namespace {

// The day as the settings file keeps it (YYYY-MM-DD), local time.
std::string TodayText()
{
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

} // namespace

int RunService(const Context& context)
{
    if (!context.args.operands.empty())
        throw UsageProblem("takes no arguments, got " + Quoted(context.args.operands[0]));
    // A settings file that cannot be read is neither shown nor written.
    ServiceConnection values = Settings::Read(context.root).connection;
    const auto host = context.args.Value("--host");
    const auto port = context.args.Value("--port");
    const auto passive = context.args.Value("--passive");
    const auto tls = context.args.Value("--tls");
    const auto timeOut = context.args.Value("--timeout");
    const auto trust = context.args.Value("--trust-certificate");
    std::optional<std::string> fingerprint;
    if (trust) {
        fingerprint = NormalizeFingerprint(*trust);
        if (!fingerprint)
            throw UsageProblem(Quoted(*trust) + " is no SHA-256 fingerprint (64 hex digits, colons allowed)");
    }
    if (!host && !port && !passive && !tls && !timeOut && !trust) {
        std::cout << "Host=" << values.host << "\nPort=" << values.port << "\nPassive=" << (values.passive ? 1 : 0)
                  << "\nTLS=" << values.tls << "\nTimeOut=" << values.timeOut << '\n';
        return kExitOk;
    }
    if (passive && *passive != "0" && *passive != "1")
        throw UsageProblem("--passive takes 0 or 1, got " + Quoted(*passive));
    if (host)
        values.host = *host;
    if (port)
        values.port = *port;
    if (passive)
        values.passive = *passive == "1";
    if (tls)
        values.tls = *tls;
    if (timeOut)
        values.timeOut = *timeOut;
    // The dialog's checks, every value as a session would read it; nothing is
    // written when one is refused.
    const SettingsWriter writer(context.root);
    writer.WriteServiceConnection(values);
    if (fingerprint) {
        // For the host and port now written, as "Trust this certificate" keeps
        // it; the same certificate kept for another port of the host goes.
        const ServiceSettings service = Settings::Read(context.root).service;
        writer.MoveTrustedCertificate(service.host, service.port, {*fingerprint, TodayText()});
    }
    return kExitOk;
}

} // namespace tw::cli
