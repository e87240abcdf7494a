// tilewright-cli encode-job, finished and fetch: the window's session with the
// encoding service, run under a QCoreApplication with no window.
#include "Commands.h"
#include "JobOptions.h"
#include "TerminalPassword.h"
#include "TerminalProgress.h"

#include "common/Error.h"
#include "common/Paths.h"
#include "common/Settings.h"
#include "common/ShownText.h"
#include "service/DownloadCommand.h"
#include "service/EncodeCommand.h"
#include "service/EncodeJob.h"
#include "service/FinishedFiles.h"
#include "service/FtpAbandoned.h"
#include "service/Session.h"
#include "service/TNMFTP.h"
#include "shell/KeychainCredentialStore.h"
#include "shell/PasswordKeeper.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tw::cli {

namespace {

constexpr char kPasswordVariable[] = "TILEWRIGHT_PASSWORD";

// The certificates that every "--trust SHA256" names: the certificate with
// that SHA-256 fingerprint (64 hex digits, colons between pairs allowed, any
// case) is trusted for this run although it fails verification. The command
// line never asks.
QList<QByteArray> TrustedOf(const Arguments& args)
{
    QList<QByteArray> trusted;
    for (const std::string& given : args.Values("--trust")) {
        const std::optional<std::string> hex = NormalizeFingerprint(given);
        if (!hex)
            throw UsageProblem(Quoted(given) + " is no SHA-256 fingerprint (64 hex digits, colons allowed)");
        trusted.append(QByteArray::fromHex(QByteArray::fromStdString(*hex)));
    }
    return trusted;
}

// The password of the account in section Access: the environment first (for
// scripts; never an argument, which other users of the machine could read),
// then what the window keeps for this working folder, then the user at the
// terminal. Without any of them it fails at once rather than wait for input
// that cannot come.
std::string SessionPassword(const std::filesystem::path& root, const Settings& settings)
{
    if (qEnvironmentVariableIsSet(kPasswordVariable))
        return qEnvironmentVariable(kPasswordVariable).toStdString();

    // No notice: the keeper's line about a missing store is for the window.
    PasswordKeeper keeper(root, std::make_shared<KeychainCredentialStore>(), {});
    if (std::optional<std::string> stored = keeper.Stored(settings.access.password))
        return *stored;

    if (!StdinIsTerminal())
        throw Error(std::string("No password for the encoding service: set ") + kPasswordVariable
                    + ", enter it once on the window's Config tab, which keeps it in the credential"
                      " store, or run on a terminal to type it");
    const std::string& host = settings.service.host;
    const std::string& user = settings.access.userId;
    const std::string account = user.empty() ? std::string() : " for " + user;
    std::optional<std::string> typed = AskPasswordOnTerminal("Password" + account + " at " + host + ": ");
    if (!typed)
        throw Error("No password was typed");
    return *typed;
}

#ifndef _WIN32
// Ctrl-C, a hang-up or a kill while a session runs. The handler only writes
// the signal's number into a pipe; the event loop that the component waits in
// reads it there.
int g_signalPipe[2] = {-1, -1};
constexpr int kSessionSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void NoteSignal(int signal)
{
    const int saved = errno;
    const char number = static_cast<char>(signal);
    [[maybe_unused]] const auto written = write(g_signalPipe[1], &number, 1);
    errno = saved;
}
#endif

// One run's session: the event loop that the component and the credential
// store wait in, and the component, logged in by Open as Connect logs in with
// the account the window would show.
//
// A signal that would end the program drops the session as closing the
// window does (TNMFTP::Abandon): the wait in progress ends, a download leaves
// no temporary file in ENCODED, and Finish then ends the process by that
// signal, as a shell expects of a program it interrupted.
class CliSession {
public:
    explicit CliSession(std::filesystem::path root) : m_root(std::move(root))
    {
#ifndef _WIN32
        if (pipe(g_signalPipe) != 0)
            return;
        for (int fd : g_signalPipe) {
            fcntl(fd, F_SETFD, FD_CLOEXEC);
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
        m_notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] {
            if (Interrupted())
                m_ftp.Abandon();
        });
        for (std::size_t i = 0; i < std::size(kSessionSignals); ++i) {
            struct sigaction action = {};
            action.sa_handler = NoteSignal;
            sigemptyset(&action.sa_mask);
            sigaction(kSessionSignals[i], &action, &m_previous[i]);
        }
#endif
    }
    ~CliSession()
    {
#ifndef _WIN32
        if (g_signalPipe[0] < 0)
            return;
        for (std::size_t i = 0; i < std::size(kSessionSignals); ++i)
            sigaction(kSessionSignals[i], &m_previous[i], nullptr);
        m_notifier.reset();
        for (int& fd : g_signalPipe) {
            close(fd);
            fd = -1;
        }
#endif
    }
    CliSession(const CliSession&) = delete;
    CliSession& operator=(const CliSession&) = delete;

    TNMFTP& Open()
    {
        const Settings settings = Settings::Read(m_root);
        const std::string password = SessionPassword(m_root, settings);
        if (Interrupted()) // while the credential store was asked
            throw FtpAbandoned();
        // Notices (a plain session) come before the account is sent.
        ConnectSession(settings, SettingsWriter(m_root), m_ftp, QString::fromStdString(settings.access.userId),
                       QString::fromStdString(password), {}, m_trusted, [](const QString& notice) { std::cerr << notice.toStdString() << '\n'; });
        return m_ftp;
    }

    // Runs body(session) and returns its exit code. After a signal, whatever
    // became of the run, the process ends by that signal once the run's
    // files are cleaned up.
    template <class Body>
    static int Run(const std::filesystem::path& root, const QList<QByteArray>& trusted, Body body)
    {
        CliSession session(root);
        session.m_trusted = trusted;
        int code = kExitError;
        try {
            code = body(session);
        } catch (const Error&) {
            session.Finish();
            throw;
        }
        session.Finish();
        return code;
    }

private:
    // True once a signal came; reads what the handler left in the pipe.
    bool Interrupted()
    {
#ifndef _WIN32
        char number = 0;
        while (g_signalPipe[0] >= 0 && read(g_signalPipe[0], &number, 1) == 1)
            m_signal = number;
#endif
        return m_signal != 0;
    }

    void Finish()
    {
        if (!Interrupted())
            return;
        std::cout.flush();
        std::signal(m_signal, SIG_DFL);
        std::raise(m_signal);
        std::_Exit(128 + m_signal);
    }

    static int& ArgumentCount()
    {
        static int count = 1;
        return count;
    }
    static char** Arguments()
    {
        static char name[] = "tilewright-cli";
        static char* arguments[] = {name, nullptr};
        return arguments;
    }

    std::filesystem::path m_root;
    QCoreApplication m_application{ArgumentCount(), Arguments()};
    TNMFTP m_ftp;
    QList<QByteArray> m_trusted;
    int m_signal = 0;
#ifndef _WIN32
    std::unique_ptr<QSocketNotifier> m_notifier;
    struct sigaction m_previous[std::size(kSessionSignals)] = {};
#endif
};

// The finished-file list without a window: every entry counts as selected,
// as after "All". Lines from the service pass the Download tab's filter.
class CollectedFinishedFiles final : public FinishedFileList {
public:
    CollectedFinishedFiles(TNMFTP& ftp, std::vector<std::string> names = {}) : m_names(std::move(names))
    {
        QObject::connect(&ftp, &TNMFTP::OnListItem, &m_receiver, [this](const QString& listing) {
            const std::string line = listing.toStdString();
            if (IsFinishedFileListing(line))
                m_names.push_back(line);
        });
    }

    int ItemCount() const override { return static_cast<int>(m_names.size()); }
    bool Selected(int) const override { return true; }
    std::string ItemText(int index) const override { return m_names[static_cast<std::size_t>(index)]; }
    void Clear() override { m_names.clear(); }

    const std::vector<std::string>& Names() const { return m_names; }

private:
    std::vector<std::string> m_names;
    QObject m_receiver; // ends the connection with the list
};

} // namespace

// --- encode-job

int RunEncodeJob(const Context& context)
{
    const QList<QByteArray> trusted = TrustedOf(context.args);
    const JobOptions options = JobOptionsOf(context.args);

    struct Job {
        BitmapArgument bitmap;
        JobChoice choice;
    };
    // Every bitmap and descriptor is checked before the log-in, so a mistyped
    // name costs no password prompt and sends nothing.
    std::vector<Job> jobs;
    for (const std::string& argument : options.bitmaps) {
        const std::optional<BitmapArgument> bitmap = LocateBitmap(context.root, argument);
        if (!bitmap)
            throw UsageProblem(Quoted(argument) + " is not the path of a bitmap relative to the working folder");
        JobBitmapSize(context.root, bitmap->folder, bitmap->name);
        jobs.push_back({*bitmap, ChooseJob(context.root, *bitmap, options)});
    }

    return CliSession::Run(context.root, trusted, [&](CliSession& session) {
        TNMFTP& ftp = session.Open();
        TerminalProgress progress;
        progress.Start(static_cast<int>(jobs.size()));
        for (const Job& job : jobs) {
            SendEncodeJob(context.root, ftp, job.bitmap.folder, job.bitmap.name, job.choice.transparent,
                          job.choice.kind);
            progress.Step();
        }
        return kExitOk;
    });
}

// --- finished

int RunFinished(const Context& context)
{
    const QList<QByteArray> trusted = TrustedOf(context.args);
    if (!context.args.operands.empty())
        throw UsageProblem("takes no arguments, got " + Quoted(context.args.operands[0]));

    return CliSession::Run(context.root, trusted, [](CliSession& session) {
        TNMFTP& ftp = session.Open();
        CollectedFinishedFiles list(ftp);
        SearchFinishedFiles(ftp, list);
        // The filter lets no hidden character through; shown all the same,
        // since these lines come from the server.
        for (const std::string& name : list.Names())
            std::cout << ShownText(name) << '\n';
        return kExitOk;
    });
}

// --- fetch

namespace {

// fetch --all: every finished file listed, each fetched and deleted as
// Download does, once however often the listing names it. A file that cannot
// be fetched (a name the listing filter leaves out as unsafe, a refused RETR,
// a local file that cannot be written, a transfer cut short) is reported and
// the rest are still fetched; the run then ends with kExitError. A lost
// session ends the run at once.
int FetchAll(const std::filesystem::path& root, TNMFTP& ftp)
{
    struct Entry {
        std::string name;
        std::string refused; // the line that says why it is not fetched; empty: fetched
    };
    std::vector<Entry> entries;
    std::set<std::string> seen;
    {
        QObject receiver;
        // The bytes as listed: a name that is no UTF-8 is reported by its bytes.
        QObject::connect(&ftp, &TNMFTP::OnListLine, &receiver, [&](const QByteArray& listing) {
            const std::string line = listing.toStdString();
            const ListingVerdict verdict = JudgeListing(line);
            if (verdict.kind == ListingKind::Other || !seen.insert(line).second)
                return;
            entries.push_back({line, verdict.why.empty() ? std::string()
                                                         : "Cannot fetch " + ShownText(line) + ": " + verdict.why});
        });
        ftp.Nlist();
    }
    // A name that differs only in case from one before it would land in the
    // same file of ENCODED: it is reported and stays on the service.
    FetchedNames names;
    for (Entry& entry : entries) {
        if (!entry.refused.empty())
            continue;
        if (std::optional<std::string> twin = names.Take(entry.name))
            entry.refused = std::move(*twin);
    }

    const auto fetched = std::count_if(entries.begin(), entries.end(), [](const Entry& e) { return e.refused.empty(); });
    TerminalProgress progress;
    progress.Start(static_cast<int>(fetched));
    bool failed = false;
    for (const Entry& entry : entries) {
        if (!entry.refused.empty()) {
            PrintError(entry.refused);
            failed = true;
            continue;
        }
        const QString remote = QString::fromStdString(entry.name);
        const std::string built = EntryLocalPath(entry.name);
        try {
            ftp.Download(remote, ResolvePath(root, built), ShownPath(built));
            ftp.Delete(remote);
            progress.Note("tilewright-cli: fetch: " + ShownPath(built));
        } catch (const FtpAbandoned&) {
            throw;
        } catch (Error& error) {
            if (!ftp.Connected())
                throw;
            AddMissingFolderLine(root, error);
            PrintError(error.Detail().empty() ? error.what() : std::string(error.what()) + "\n" + error.Detail());
            failed = true;
        }
        progress.Step();
    }
    return failed ? kExitError : kExitOk;
}

} // namespace

int RunFetch(const Context& context)
{
    const QList<QByteArray> trusted = TrustedOf(context.args);
    const bool all = context.args.Has("--all");
    const std::vector<std::string>& names = context.args.operands;
    for (const std::string& name : names) {
        // Only what the Download tab could list: a plain name in the log-in
        // folder, ending in item, tex, tile or gump, so ENCODED is the only
        // folder a fetch writes into.
        if (!IsFinishedFileListing(name))
            throw UsageProblem(Quoted(name)
                               + " is not the name of a finished file (a name without folders, ending in"
                                 " item, tex, tile or gump)");
    }
    if (all && !names.empty())
        throw UsageProblem("give NAMEs or --all, not both");
    if (!all && names.empty())
        throw UsageProblem("which files: give NAMEs or --all");

    return CliSession::Run(context.root, trusted, [&](CliSession& session) {
        TNMFTP& ftp = session.Open();
        if (all)
            return FetchAll(context.root, ftp);
        CollectedFinishedFiles list(ftp, names);
        TerminalProgress progress;
        const std::vector<std::string> notFetched = RunDownload(
            context.root, ftp, list, progress,
            [&](const std::string& fetched) { progress.Note("tilewright-cli: fetch: " + fetched); });
        for (const std::string& line : notFetched)
            PrintError(line);
        return notFetched.empty() ? kExitOk : kExitError;
    });
}

} // namespace tw::cli
