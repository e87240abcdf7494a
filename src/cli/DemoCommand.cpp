// tilewright-cli demo: the demo working folder and everything its encoding
// service needs beside it, and the one command that starts both.
#include "Commands.h"

#include "common/AtomicFile.h"
#include "common/Error.h"
#include "common/Settings.h"
#include "encoder/DemoFolder.h"

#include <QCoreApplication>
#include <QDate>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <charconv>
#include <iostream>
#include <random>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

namespace tw::cli {

namespace {

namespace fs = std::filesystem;

constexpr int kDefaultDemoPort = 2121;
constexpr const char* kServiceProgram = "tilewright-encoding-service";
constexpr const char* kDesktopProgram = "tilewright";

// A program to name in the printed command: its bare name where the shell
// finds the same file by it, else its full path.
struct Program {
    std::string path;  // to run
    std::string shown; // to print
};

constexpr const char* kFrontProgram = "tilewright-cli";

// The folder of tilewright-cli, where the package installs its neighbours.
// This may run in the program tilewright-cli hands its Qt commands to, which
// lies beside it in the build tree and out of the path once installed.
fs::path OwnFolder()
{
    const fs::path self = OwnProgram();
    if (self.empty())
        return {};
    const fs::path folder = self.parent_path();
#ifdef TILEWRIGHT_FRONT_DIR
    std::error_code ec;
    if (!fs::exists(folder / kFrontProgram, ec))
        return (folder / TILEWRIGHT_FRONT_DIR).lexically_normal();
#endif
    return folder;
}

std::optional<Program> FindProgram(const std::string& name)
{
    const fs::path beside = OwnFolder() / name;
    std::error_code ec;
    const QString onPath = QStandardPaths::findExecutable(QString::fromStdString(name));
    if (!OwnFolder().empty() && fs::is_regular_file(beside, ec)) {
        const bool same = !onPath.isEmpty() && fs::equivalent(onPath.toStdString(), beside, ec);
        return Program{beside.string(), same ? name : beside.string()};
    }
    if (!onPath.isEmpty())
        return Program{onPath.toStdString(), name};
    return std::nullopt;
}

// A word as the shell reads it back unchanged.
std::string ShellWord(const std::string& word)
{
    const bool plain = !word.empty() && word.find_first_not_of(
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+:,@%=") == std::string::npos;
    if (plain)
        return word;
    std::string quoted = "'";
    for (const char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string RandomPassword()
{
    constexpr std::string_view kLetters = "abcdefghijkmnpqrstuvwxyz23456789";
    std::random_device random;
    std::string password;
    for (int i = 0; i < 16; ++i)
        password += kLetters[random() % kLetters.size()];
    return password;
}

// The service's own certificate in folder (made once, kept when there): runs
// the service's --make-cert and returns the fingerprint it prints.
std::string MakeCertificate(const Program& service, const fs::path& folder)
{
    QStringList arguments;
    QString program = QString::fromStdString(service.path);
    if (service.path.ends_with(".py")) {
        arguments << program;
        program = QStringLiteral("/usr/bin/python3");
    }
    arguments << QStringLiteral("--make-cert") << QString::fromStdString(folder.string());
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw Error("The encoding service " + service.path + " made no certificate in " + folder.string());
    const std::string output = process.readAllStandardOutput().trimmed().toStdString();
    const std::string last = output.substr(output.find_last_of('\n') == std::string::npos ? 0 : output.find_last_of('\n') + 1);
    const auto fingerprint = NormalizeFingerprint(last);
    if (!fingerprint)
        throw Error("The encoding service " + service.path + " printed no certificate fingerprint");
    return *fingerprint;
}

int PortOf(const Context& context)
{
    const auto given = context.args.Value("--port");
    if (!given)
        return kDefaultDemoPort;
    int port = 0;
    const auto [end, error] = std::from_chars(given->data(), given->data() + given->size(), port);
    if (error != std::errc() || end != given->data() + given->size() || port < 1 || port > 65535)
        throw UsageProblem("'--port' needs a port from 1 to 65535, got " + Quoted(*given));
    return port;
}

} // namespace

int RunDemo(const Context& context)
{
    const auto& words = context.args.operands;
    if (words.empty())
        throw UsageProblem("which folder to make the demo in");
    if (words.size() > 1)
        throw UsageProblem("one folder only, got " + Quoted(words[1]));
    const int port = PortOf(context);
    std::optional<Program> service;
    if (const auto given = context.args.Value("--service")) {
        std::error_code ec;
        if (!fs::is_regular_file(*given, ec))
            throw Error("No encoding service " + *given);
        service = Program{fs::absolute(*given).string(), fs::absolute(*given).string()};
    } else {
        service = FindProgram(kServiceProgram);
        if (!service)
            throw Error(std::string("No ") + kServiceProgram + " beside this program or on PATH; name it with --service");
    }
    if (service->path.ends_with(".py"))
        service->shown = "/usr/bin/python3 " + ShellWord(service->path);
    else
        service->shown = ShellWord(service->shown);

    const fs::path folder = fs::absolute(fs::path(words[0]).is_absolute() ? fs::path(words[0]) : context.root / words[0])
                                .lexically_normal();
    const fs::path name = folder.filename().empty() ? folder.parent_path() : folder;
    const fs::path serviceFolder = name.parent_path() / (name.filename().string() + "-service");

    MakeDemoFolder(name, port);
    const std::string fingerprint = MakeCertificate(*service, serviceFolder);
    SettingsWriter(name).WriteTrustedCertificate(TrustedCertificateKey("127.0.0.1", port),
                            {fingerprint, QDate::currentDate().toString(Qt::ISODate).toStdString()});
    // The one account, with a password drawn here, in a file only its owner
    // reads: the service refuses an accounts file others can read.
    const std::string password = RandomPassword();
    const fs::path accounts = serviceFolder / "accounts";
    {
        std::error_code ec;
        fs::remove(accounts, ec); // a replaced file would keep its old mode
        const mode_t previous = ::umask(077);
        try {
            WriteFileAtomically(accounts, accounts.string(), std::string(kDemoUser) + ":" + password + "\n");
        } catch (...) {
            ::umask(previous);
            throw;
        }
        ::umask(previous);
    }

    // A service that is not this program's neighbour may not find it: named.
    std::string encoder;
    std::error_code ec;
    if (fs::path(service->path).parent_path() != OwnFolder() && !OwnFolder().empty())
        encoder = " --cli " + ShellWord((OwnFolder() / kFrontProgram).string());
    // The service refuses to run as root unless told; a demo made as root
    // (a container, CI) is meant to be run as root.
#ifdef _WIN32
    const bool root = false;
#else
    const bool root = ::geteuid() == 0;
#endif
    const std::optional<Program> desktop = FindProgram(kDesktopProgram);
    const std::string window = desktop ? ShellWord(desktop->shown) : kDesktopProgram;
    std::cout << "Demo working folder ready: " << name.string() << '\n'
              << "Its encoding service keeps its certificate and the account \"" << kDemoUser
              << "\" (password \"" << password << "\") in " << serviceFolder.string() << ".\n"
              << "Start the service on 127.0.0.1:" << port
              << " and Tilewright on the folder (the service stops with Tilewright):\n"
              << "  " << service->shown << " --root " << ShellWord(serviceFolder.string()) << " --users "
              << ShellWord(accounts.string()) << " --listen 127.0.0.1 --port " << port << encoder << " --tls-cert "
              << ShellWord((serviceFolder / "service-cert.pem").string()) << " --tls-key "
              << ShellWord((serviceFolder / "service-key.pem").string()) << (root ? " --allow-root" : "") << " & "
              << window << ' ' << ShellWord(name.string()) << "; kill $!\n";
    if (root)
        std::cout << "This demo was made as root, so the command passes --allow-root: the service refuses to run as "
                     "root without it. Run as another user, leave it out.\n";
    return kExitOk;
}

} // namespace tw::cli
