#pragma once

#include <optional>
#include <string>
#include <string_view>

/// The copy a rewrite in place of a settings file keeps beside it until the new content is on disk. It
/// records both the file's earlier content, which a read puts back when the rewrite did not end, and the
/// content the rewrite writes, by which the read tells the file the rewrite left from one it finished or
/// one changed since. Its first line holds the program's mark, the form's number and the length and
/// digest of each content, so that a copy cut short or changed is never taken for one.
namespace platform::rewrite_record {

/// The program's own mark, which no person would type: it starts the copy's first line and follows the
/// settings file's own name in the copy's name.
inline constexpr std::string_view mark = "~nimbrel-before-rewrite~";

struct Record {
    std::string earlier;
    std::string writing;
};

/// The copy's content for a rewrite of a file holding `earlier` with `writing`.
std::string content(const std::string& earlier, const std::string& writing);

/// The record a copy's `text` holds; none when it is not one the program wrote whole in this form (a
/// copy of an earlier version holds the earlier content alone, and a file a person put there anything).
std::optional<Record> parse(const std::string& text);

/// What a rewrite that did not end left of the file. The rewrite writes the new content over the
/// earlier one from the start and then cuts the file to the new content's length, so that a kill leaves
/// the earlier content with a start of the new one written over it, which may reach past its end
/// (`cut`), or the new content alone (`finished`); `untouched` is the earlier content; anything else was
/// `changed` since.
enum class State { untouched, cut, finished, changed };

/// The state of a file whose content is now `now`.
State stateOf(const std::string& now, const Record& record);

} // namespace platform::rewrite_record
