#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

namespace tw {

// One line of a patch list, as an error names it.
struct PatchListLine {
    std::size_t number = 0; // from 1
    std::string list;       // the list as messages show it ("./patch/art.txt")
    std::string text;       // the line as it stands in the list
};

// The one error type of the program: it carries the message the user sees.
// Commands throw it; only the place that shows the error box catches it.
//
// what() is the message as the program has always given it. Detail() holds
// further lines of help below it (which line of a list, which folder is
// missing); the error box and the command line show them under the message.
//
// Where it is raised, an error also says what it is about: the path it failed
// on, the folder of the working folder that path lies in, and the patch list's
// line that caused it. Catches above build their lines of help from these
// (AddMissingFolderLine, a patch run's line), never from the message's text.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message, std::string detail = {})
        : std::runtime_error(message), m_detail(std::move(detail))
    {
    }
    // The same failure told with another message: what cause says it is
    // about and its lines of help are kept.
    Error(const std::string& message, const Error& cause) : Error(cause)
    {
        static_cast<std::runtime_error&>(*this) = std::runtime_error(message);
    }

    const std::string& Detail() const { return m_detail; }
    // Adds one line of help below the message and any earlier lines.
    void AddDetail(const std::string& line)
    {
        if (line.empty())
            return;
        m_detail += m_detail.empty() ? line : "\n" + line;
    }

    // The path the error is about, as the message shows it.
    const std::optional<std::string>& Path() const { return m_path; }
    // The folder of the working folder (IMAGES, ENCODED, mulfiles, newmulfiles,
    // patch, as workfolder spells them) that Path lies in; nothing for a path
    // elsewhere.
    const std::optional<std::string>& Folder() const { return m_folder; }
    // The patch list's line the error is about.
    const std::optional<PatchListLine>& Line() const { return m_line; }

    // Says that the error is about shownPath, a path as the message shows it;
    // a path relative to the working folder that starts with one of its
    // folders sets Folder as well.
    Error& At(const std::string& shownPath);
    // Says that the error is about line. Adds nothing to the message or the
    // detail: the one who tells the line decides how.
    Error& OnLine(PatchListLine line)
    {
        m_line = std::move(line);
        return *this;
    }

private:
    std::string m_detail;
    std::optional<std::string> m_path;
    std::optional<std::string> m_folder;
    std::optional<PatchListLine> m_line;
};

// The platform messages, each with %s filled in by the caller's path or text.
std::string CannotOpenFile(const std::string& shownPath);
std::string CannotCreateFile(const std::string& shownPath);
std::string UnableToWrite(const std::string& shownPath);

// The folder of the working folder that shownPath lies in, spelled as
// workfolder spells it: shownPath is relative (with or without a leading
// "./" or ".\") and its first name, without regard to case, is one of the
// five folders followed by a separator. Nothing otherwise.
std::optional<std::string> WorkingFolderOf(const std::string& shownPath);

} // namespace tw
