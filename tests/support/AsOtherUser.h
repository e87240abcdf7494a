#pragma once

// Runs a check as a user who is not root, so permissions count as they do for
// an ordinary user: the tests run as root here, and root may write anything.
#include <functional>
#include <optional>
#include <string>

#ifndef _WIN32
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace twtest {

// The user the checks run as when the tests run as root.
inline constexpr unsigned kNobody = 65534;

// Runs check in a forked child as user and group nobody (or as the present
// user when that is not root) and returns what it returned; nullopt, with
// why set, when that cannot be done here. check must not use gtest's
// assertions: it says what went wrong in the text it returns.
inline std::optional<std::string> AsOtherUser(const std::function<std::string()>& check, std::string& why)
{
#ifdef _WIN32
    (void)check;
    why = "no other user on this platform";
    return std::nullopt;
#else
    int channel[2];
    if (pipe(channel) != 0) {
        why = "no pipe";
        return std::nullopt;
    }
    const pid_t child = fork();
    if (child < 0) {
        why = "no fork";
        return std::nullopt;
    }
    if (child == 0) {
        close(channel[0]);
        if (geteuid() == 0) {
            const gid_t group = kNobody;
            if (setgroups(1, &group) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
                _exit(77);
        }
        std::string result;
        try {
            result = check();
        } catch (const std::exception& error) {
            result = std::string("exception: ") + error.what();
        }
        (void)!write(channel[1], result.data(), result.size());
        _exit(0);
    }
    close(channel[1]);
    std::string result;
    char buffer[512];
    for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;)
        result.append(buffer, static_cast<std::size_t>(got));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
        why = "cannot become user nobody here";
        return std::nullopt;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        why = "the child did not end normally";
        return std::nullopt;
    }
    return result;
#endif
}

} // namespace twtest
