#pragma once

#include "platform/foundation/DefaultsValue.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// The user defaults: a store of settings by key, searched through a list of domains.
///
/// - The argument domain (process-wide, never persisted): "-key value" pairs from the command line,
///   see `setArguments`. It comes first in every search, so a launch argument overrides any stored
///   value.
/// - The object's persisted domain: a JSON object of key -> value in one file, read when the object
///   is made and written by `set` and `remove`.
/// - The object's registered defaults (`registerDefaults`): values that apply while no other domain
///   holds the key; never persisted.
/// - The fallback object, when one was given: its whole search, after the object's own domains.
///
/// `standard()` persists to "settings.json" and `screenSaver()` to "saver.json", both in `folder()`
/// ($XDG_CONFIG_HOME/nimbrel, by default ~/.config/nimbrel). The screen-saver domain falls back to the
/// standard defaults, so it sees every tuning key while keeping the saver's options in a file of
/// their own.
///
/// Reads serve the in-memory copy and never touch the disk. `set` and `remove` change the copy at
/// once and hand the write to the object's writer thread, so that no caller waits for the disk: the
/// file is replaced atomically (a temporary file in the same folder, flushed to disk, then renamed
/// over the old one) moments later. `synchronize()` waits for pending writes and picks up changes
/// another process made to the file; the shared objects also write what is pending when the process
/// exits normally. A write merges the changes of this process into the file as it stands on disk, so
/// two processes that write different keys of one file do not lose each other's keys. A file that is a
/// symbolic link (a dotfiles folder) is written through it, the file it names replaced, and a file of
/// several names (hard links) is rewritten where it is, so that every name keeps reaching the settings;
/// when that is not the user's own regular file, or a link names a file that is not a JSON object (the
/// user's notes), it is left as it is, as a file that cannot be read is. A rewrite where the file is
/// holds the file's lock, reads the file again under it and merges the changes into what it holds then,
/// so that the write of another process that ended meanwhile is kept. Until the new content is on disk
/// it keeps a copy of the program's name beside the file that records the earlier content and the
/// content being written. A read that finds such a copy (the rewrite was killed) settles it under the
/// file's lock: while the file is still as the rewrite left it, the earlier content is put back; when
/// the rewrite had finished, the copy only goes; a file changed since, and anything at the copy's name
/// that is not such a copy (a link, a file of several names or another user's, an older program's copy),
/// is left as it is and the copy is set aside beside the file as "<name>.before-rewrite-<n>", a name no
/// earlier one holds, which the log gives; while it can be neither put back nor set aside, the file is
/// not rewritten (the changes are kept). A read that cannot have the lock while the copy shows the file
/// cut (a rewrite under way) reads the earlier content from the copy. A lock another process holds on the
/// file is waited for a moment only (about a second): then the write is given up for now and the file
/// read as it stands; the writes of the process's exit wait that long at most in all, and every wait
/// ends by the deadline `endLockWaitsBy` sets.
///
/// Failures never lose the previous file: a failed write leaves it as it was, is logged once
/// ("Nimbrel: ...") until a write succeeds, and is retried with the next change or `synchronize()`.
/// A file that is not a JSON object is logged once and reads as empty; it is left on disk untouched
/// until the next successful write replaces it, and a copy of it is kept beside it as "<name>.broken"
/// (which only the copy of a later unusable file replaces), so that the keys in it are not lost; while
/// no copy can be kept (a full disk, a folder of that name), the file is treated as one that cannot be
/// read. A file that cannot be read at all (no permission, a folder, a named pipe or a device in its
/// place, a read error) is logged once and reads as empty too, but since its content is unknown it is
/// never written over: changes are kept in memory (and `synchronize` returns false) until the file can
/// be read again or is gone. Opening never blocks, and
/// removes the temporary files of this file's writes that a killed write left behind (those no write
/// holds locked, last changed a minute or more ago).
///
/// Thread-safe: every operation may be called from any thread.
class Defaults {
public:
    /// The standard user defaults of the process.
    static Defaults& standard();
    /// The screen-saver defaults of the plug-in (the options store), falling back to `standard()`.
    static Defaults& screenSaver();

    /// Replaces the argument domain with the pairs in `args` (argv without argv[0]). An argument
    /// "-key" (one dash, then a non-empty key) takes the next argument as its value, whatever that
    /// looks like (so "-offset -3" works); a "-key" without a following argument, a lone "-" and
    /// arguments that do not start with a single dash (host options such as "--configure", stray
    /// words) are skipped. A value is kept as text, which the conversions read as a number or a
    /// boolean where asked, except that a value starting with "[" or "{" that parses as a JSON array
    /// or object gives that array or dictionary. A key given twice keeps its last value.
    static void setArguments(const std::vector<std::string>& args);
    /// The value the argument domain alone holds for the key (launch arguments only).
    static std::optional<DefaultsValue> argument(std::string_view key);
    /// The keys the argument domain holds, in key order.
    static std::vector<std::string> argumentKeys();

    /// The folder of the persisted domains: $XDG_CONFIG_HOME/nimbrel when that variable holds an
    /// absolute path, else $HOME/.config/nimbrel, else <the user's home folder>/.config/nimbrel; empty
    /// when there is no home folder at all (the domains are then kept in memory only).
    static std::filesystem::path folder();
    /// Writes what the shared objects (standard and screen saver) hold pending, as the exit handler
    /// does; for a process that ends without running its exit handlers.
    static void synchronizeShared();
    /// Ends every wait for a lock another holder keeps on a settings file by `deadline` at the latest, the
    /// waits under way too, in every object and thread: a process that is to end by then (its watchdog
    /// ends it) spends no more of its time waiting, and the writes give up for now. An earlier deadline
    /// given before stays.
    static void endLockWaitsBy(std::chrono::steady_clock::time_point deadline);

    /// A store persisted in `file` (created with its folders on the first write; an empty path keeps
    /// the domain in memory only) that falls back to `fallback` when given. The fallback must outlive
    /// this object. Tests make their own stores this way, away from the user's files.
    explicit Defaults(std::filesystem::path file, const Defaults* fallback = nullptr);
    /// Writes what is still pending.
    ~Defaults();
    Defaults(const Defaults&) = delete;
    Defaults& operator=(const Defaults&) = delete;

    const std::filesystem::path& file() const noexcept;

    /// Whether an object exists for the key in a searched domain.
    bool has(std::string_view key) const;
    /// The key's value from the first domain that holds it.
    std::optional<DefaultsValue> object(std::string_view key) const;
    /// Typed reads with the conversions of DefaultsValue (see there): a text, a number or a boolean
    /// converts; an absent key reads nullopt, 0 or false.
    std::optional<std::string> string(std::string_view key) const;
    double doubleValue(std::string_view key) const;
    std::int64_t integer(std::string_view key) const;
    bool boolean(std::string_view key) const;
    /// Only an array or a dictionary reads as one; anything else reads nullopt.
    std::optional<std::vector<DefaultsValue>> array(std::string_view key) const;
    std::optional<std::map<std::string, DefaultsValue>> dictionary(std::string_view key) const;

    /// Stores the value in this object's persisted domain. A value holding a double that is not finite
    /// cannot be written as JSON: it is refused with a log line and the key keeps its old value.
    void set(std::string_view key, DefaultsValue value);
    /// Removes the key from this object's persisted domain (other domains may still hold it).
    void remove(std::string_view key);

    /// Adds values to this object's registered defaults (a later registration of a key replaces the
    /// earlier one).
    void registerDefaults(const std::map<std::string, DefaultsValue>& values);

    /// Writes pending changes now and then reads the file again if another process changed it.
    /// Returns false when a change could not be written (it stays pending and is retried later).
    bool synchronize();

private:
    struct State;
    std::unique_ptr<State> state_;
    const Defaults* fallback_;
};

namespace testing {

/// While it lives, the next rewrite in place of a settings file calls `stop` once it has written the
/// first `bytes` of its new content over the earlier one (all of it, when it has fewer), before it cuts
/// the file to the new content's length, or, for `afterTheCut`, once it has cut the file, before its
/// copy goes; the rewrite goes on when `stop` returns. A test holds a writer there, or ends its process
/// there as a kill would.
class ScopedRewriteStop {
public:
    static constexpr std::size_t afterTheCut = SIZE_MAX;
    ScopedRewriteStop(std::size_t bytes, std::function<void()> stop);
    ~ScopedRewriteStop();
    ScopedRewriteStop(const ScopedRewriteStop&) = delete;
    ScopedRewriteStop& operator=(const ScopedRewriteStop&) = delete;
};

/// While it lives, a wait for a lock another holder keeps on a settings file lasts up to `bound` rather
/// than about a second (the deadlines of `Defaults::endLockWaitsBy` and of the exit still end it), and
/// calls `waiting`, when given, once it has found the lock held.
class ScopedLockWait {
public:
    explicit ScopedLockWait(std::chrono::steady_clock::duration bound, std::function<void()> waiting = {});
    ~ScopedLockWait();
    ScopedLockWait(const ScopedLockWait&) = delete;
    ScopedLockWait& operator=(const ScopedLockWait&) = delete;
};

} // namespace testing

} // namespace platform
