#include "CommandLine.h"

#include <algorithm>

namespace tw::cli {

std::string Quoted(std::string_view word) { return "'" + std::string(word) + "'"; }

namespace {

const CommandOption* Find(std::span<const CommandOption> options, std::string_view name)
{
    const auto found = std::find_if(options.begin(), options.end(), [&](const CommandOption& option) {
        return option.name == name || (!option.alias.empty() && option.alias == name);
    });
    return found == options.end() ? nullptr : &*found;
}

} // namespace

bool Arguments::Has(std::string_view name) const
{
    return std::any_of(given.begin(), given.end(), [&](const auto& option) { return option.first == name; });
}

std::optional<std::string> Arguments::Value(std::string_view name) const
{
    std::optional<std::string> value;
    for (const auto& [option, text] : given) {
        if (option == name)
            value = text;
    }
    return value;
}

std::vector<std::string> Arguments::Values(std::string_view name) const
{
    std::vector<std::string> values;
    for (const auto& [option, text] : given) {
        if (option == name)
            values.push_back(text);
    }
    return values;
}

Arguments ParseArguments(std::span<const std::string> words, std::span<const CommandOption> options)
{
    Arguments parsed;
    // A request for help wins over a word the command cannot take, wherever
    // it stands before "--": the first such word is reported only without one.
    std::optional<std::string> problem;
    const auto refuse = [&](std::string what) {
        if (!problem)
            problem = std::move(what);
    };
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "--") {
            parsed.operands.insert(parsed.operands.end(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                   words.end());
            break;
        }
        if (word.size() < 2 || word[0] != '-') {
            parsed.operands.push_back(word);
            continue;
        }
        if (word == "-h" || word == "--help") {
            parsed.help = true;
            continue;
        }
        // "--name=value", and "-o=value" read as "-o value": "=" is part of no name.
        const std::size_t equals = word.find('=');
        const std::string_view name = std::string_view(word).substr(0, equals);
        const CommandOption* option = Find(options, name);
        if (!option) {
            refuse("unknown option " + Quoted(name));
        } else if (option->needs.empty()) {
            if (equals != std::string::npos)
                refuse(Quoted(name) + " takes no value");
            else
                parsed.given.emplace_back(std::string(option->name), std::string());
        } else if (equals != std::string::npos) {
            parsed.given.emplace_back(std::string(option->name), word.substr(equals + 1));
        } else if (i + 1 < words.size()) {
            parsed.given.emplace_back(std::string(option->name), words[++i]);
        } else {
            refuse(Quoted(name) + " needs " + std::string(option->needs));
        }
    }
    if (problem && !parsed.help)
        throw UsageProblem(*problem);
    return parsed;
}

} // namespace tw::cli
