#pragma once

// Runs the real tilewright-cli binary (TW_CLI_PATH, set by the build) as a
// user runs it: tilewright-cli -C <working folder> <arguments>.

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace twtest {

struct CliRun {
    int exit = -1; // -1: ended by a signal, or did not end
    std::string out;
    std::string err;

    std::string LastErrLine() const
    {
        std::string text = err;
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        const auto at = text.rfind('\n');
        return at == std::string::npos ? text : text.substr(at + 1);
    }
};

struct CliOptions {
    // A program the run goes under, with its arguments (strace, say).
    std::vector<std::string> under;
    // Where standard output goes in place of CliRun::out (/dev/full, say).
    std::string stdoutFile;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Runs in the child just before the program starts (resource limits, say).
    std::function<void()> inChild;
};

// The words of a command line split at blanks, for tables of runs whose
// arguments hold no blank ("patch gump").
inline std::vector<std::string> Words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// Starts the run. Standard input is a pipe that stays open, so a run that
// waited for input would not end by itself.
inline void StartCli(QProcess& process, const std::filesystem::path& work, const std::vector<std::string>& args,
                     const CliOptions& options = {})
{
    QStringList command;
    for (const std::string& word : options.under)
        command << QString::fromStdString(word);
    command << QStringLiteral(TW_CLI_PATH) << "-C" << QString::fromStdString(work.string());
    for (const std::string& arg : args)
        command << QString::fromStdString(arg);
    process.setProcessEnvironment(options.environment);
    if (!options.stdoutFile.empty())
        process.setStandardOutputFile(QString::fromStdString(options.stdoutFile));
    if (options.inChild)
        process.setChildProcessModifier(options.inChild);
    process.start(command.takeFirst(), command);
    if (!process.waitForStarted(10000))
        ADD_FAILURE() << "tilewright-cli did not start: " << process.errorString().toStdString();
}

// Waits up to 30 s for a started run to end and takes what it wrote.
inline CliRun FinishCli(QProcess& process)
{
    CliRun run;
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
        ADD_FAILURE() << "tilewright-cli did not end";
        return run;
    }
    run.exit = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    return run;
}

inline CliRun RunCli(const std::filesystem::path& work, const std::vector<std::string>& args,
                     const CliOptions& options = {})
{
    QProcess process;
    StartCli(process, work, args, options);
    return FinishCli(process);
}

} // namespace twtest
