/*
 * Turns the text of a host script into a list of steps. HostScript::parse cuts the text at each
 * semicolon and gives every piece that isn't blank to parseStep, which looks up its verb and
 * checks the argument that verb calls for. The first bad piece ends the parse, so a caller gets
 * the whole script or nothing.
 */
#include "saver/HostScript.hpp"

#include <charconv>
#include <cmath>
#include <map>
#include <sstream>

namespace saver {
namespace {

struct Verb {
    HostScript::Kind kind;
    enum { none, view, seconds } argument;
};

const std::map<std::string, Verb, std::less<>>& verbs() {
    using K = HostScript::Kind;
    static const std::map<std::string, Verb, std::less<>> table = {
        {"start", {K::start, Verb::view}}, {"stop", {K::stop, Verb::view}},   {"hide", {K::hide, Verb::view}},
        {"show", {K::show, Verb::view}},   {"sleep", {K::sleep, Verb::none}}, {"wake", {K::wake, Verb::none}},
        {"screens", {K::screens, Verb::none}}, {"willstop", {K::willStop, Verb::none}},
        {"wait", {K::wait, Verb::seconds}}, {"quit", {K::quit, Verb::none}},
    };
    return table;
}

// Reads up to three words, the third only to reject trailing text: "stop 1 2" fails, and so does
// "stop" alone.
std::optional<HostScript::Step> parseStep(const std::string& text) {
    std::istringstream in(text);
    std::string word, argument, extra;
    in >> word >> argument >> extra;
    const auto verb = verbs().find(word);
    if (verb == verbs().end() || !extra.empty()) return std::nullopt;
    HostScript::Step step{verb->second.kind};
    const char* first = argument.data();
    const char* last = first + argument.size();
    switch (verb->second.argument) {
    case Verb::none:
        return argument.empty() ? std::optional(step) : std::nullopt;
    case Verb::view: {
        const auto [end, error] = std::from_chars(first, last, step.view);
        // Requiring end to reach last rejects partly numeric text such as "3x"; views run from 0
        // to 63.
        if (argument.empty() || error != std::errc() || end != last || step.view < 0 || step.view > 63) return std::nullopt;
        return step;
    }
    case Verb::seconds: {
        const auto [end, error] = std::from_chars(first, last, step.seconds);
        // from_chars also accepts "inf" and "nan", hence the finite check; a wait may last at most
        // 86400 seconds, one day.
        if (argument.empty() || error != std::errc() || end != last || !std::isfinite(step.seconds) ||
            step.seconds < 0 || step.seconds > 86400)
            return std::nullopt;
        return step;
    }
    }
    return std::nullopt;
}

} // namespace

std::optional<HostScript> HostScript::parse(std::string_view text, std::string* failure) {
    HostScript script;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        // Without a further semicolon the piece runs to the end of the text, and begin then passes
        // text.size(), which ends the loop.
        const auto end = std::min(text.find(';', begin), text.size());
        std::string piece(text.substr(begin, end - begin));
        begin = end + 1;
        if (piece.find_first_not_of(" \t\n") == std::string::npos) continue;
        const auto step = parseStep(piece);
        if (!step) {
            if (failure) *failure = piece;
            return std::nullopt;
        }
        script.steps.push_back(*step);
    }
    return script;
}

} // namespace saver
