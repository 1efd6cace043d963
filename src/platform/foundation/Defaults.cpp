#include "platform/foundation/Defaults.hpp"

#include "platform/foundation/Log.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/foundation/RegularFile.hpp"
#include "platform/foundation/RewriteRecord.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

using Dictionary = DefaultsValue::Dictionary;

// A settings file is a few kilobytes; anything this large is not one of ours.
constexpr std::size_t kMaxFileSize = 16 * 1024 * 1024;

// ---- the argument domain -------------------------------------------------------------------------

struct ArgumentDomain {
    std::mutex lock;
    std::shared_ptr<const Dictionary> values = std::make_shared<const Dictionary>();
};

// Never destroyed: threads may read settings while the process exits.
ArgumentDomain& argumentDomain() {
    static auto* domain = new ArgumentDomain;
    return *domain;
}

std::optional<DefaultsValue> argumentLookup(std::string_view key) {
    std::shared_ptr<const Dictionary> values;
    {
        ArgumentDomain& domain = argumentDomain();
        std::lock_guard guard(domain.lock);
        values = domain.values;
    }
    if (auto it = values->find(std::string(key)); it != values->end()) return it->second;
    return std::nullopt;
}

DefaultsValue argumentValue(const std::string& text) {
    const auto start = text.find_first_not_of(" \t\n\r\f\v");
    if (start != std::string::npos && (text[start] == '[' || text[start] == '{')) {
        if (auto parsed = DefaultsValue::fromJson(text);
            parsed && (parsed->kind() == DefaultsValue::Kind::array || parsed->kind() == DefaultsValue::Kind::dictionary))
            return std::move(*parsed);
    }
    return DefaultsValue(text);
}

// ---- files ---------------------------------------------------------------------------------------

/// Identifies one version of a file: every write replaces the file by a new one (a new inode), or, for
/// a file of several names, rewrites it with a new modification time, so a change by anyone shows in
/// these fields.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modifiedNs = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const struct stat& st) {
    return {true, st.st_dev, st.st_ino, st.st_size,
            static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

FileStamp currentStamp(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return stampOf(st);
}

std::string errnoText(int error) { return std::strerror(error); }

struct ReadResult {
    Dictionary values;
    FileStamp stamp;
    std::optional<std::string> problem; // set when the file exists but cannot be used
    // The file exists but its content could not be read at all (permission, a folder or a pipe in its
    // place, a read error, an absurd size): what it holds is unknown, so it must not be written over.
    bool unreadable = false;
    // The content of a file that was read but is not a JSON object: the next write replaces it.
    std::optional<std::string> unusable;
    // No copy of that content could be kept beside it: the file is then left as it is, like one that
    // cannot be read, until a later read keeps the copy.
    bool uncopied = false;
    // The file is a symbolic link, named by this text, to a file that is not a JSON object: a file of
    // the user's that is no settings file, left as it is, like one that cannot be read.
    std::optional<std::string> linkToUnusable;
};

std::string readProblem(int error) {
    switch (error) {
    case EISDIR: return "it is a folder";
    case EINVAL: return "it is not a regular file";
    case EFBIG: return "it is too large";
    default: return errnoText(error);
    }
}

// How long a read or a write of a settings file waits for another holder of the file's lock: a rewrite
// in place holds it for far less, and a holder that keeps it (a writer stopped in the middle, another
// program) must not hold this process for ever.
constexpr std::chrono::seconds kLockWait{1};

using Clock = std::chrono::steady_clock;

/// What tests set in place of the lock waits' bound and where they stop a rewrite in place (see
/// `testing::ScopedLockWait` and `testing::ScopedRewriteStop`).
struct TestSeams {
    std::mutex lock;
    std::optional<Clock::duration> lockWaitBound;
    std::function<void()> lockWaiting;
    std::optional<std::size_t> rewriteStopBytes;
    std::function<void()> rewriteStop;
};

// Never destroyed, like the argument domain.
TestSeams& testSeams() {
    static auto* seams = new TestSeams;
    return *seams;
}

Clock::duration lockWaitBound() {
    TestSeams& seams = testSeams();
    std::lock_guard guard(seams.lock);
    return seams.lockWaitBound.value_or(kLockWait);
}

// The moment by which every wait for a lock ends, the waits under way too (steady clock, in its own
// ticks; the largest until one is set): the earliest of those set on the process's way out, by its exit
// writes, so that they wait about a second at most in all, however many writes and reads they make and
// whichever thread makes them, and by `Defaults::endLockWaitsBy`.
std::atomic<Clock::rep> lockDeadline{std::numeric_limits<Clock::rep>::max()};

void endLockWaitsAt(Clock::time_point deadline) {
    const Clock::rep ticks = deadline.time_since_epoch().count();
    Clock::rep current = lockDeadline.load();
    while (ticks < current && !lockDeadline.compare_exchange_weak(current, ticks)) {
    }
}

void boundLockWaitsForTheExit() { endLockWaitsAt(Clock::now() + lockWaitBound()); }

/// Takes the lock `operation` (LOCK_SH or LOCK_EX) on `fd`, waiting a bounded moment for another holder
/// to let it go. False when it could not be had.
bool lockWithin(int fd, int operation) {
    std::function<void()> waiting;
    {
        TestSeams& seams = testSeams();
        std::lock_guard guard(seams.lock);
        waiting = seams.lockWaiting;
    }
    const Clock::time_point bound = Clock::now() + lockWaitBound();
    for (bool held = false;;) {
        if (::flock(fd, operation | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return false;
        if (!held && waiting) waiting();
        held = true;
        // Read on every pass: a deadline set while the wait is under way (the process is to end) ends it too.
        if (Clock::now() >= std::min(bound, Clock::time_point(Clock::duration(lockDeadline.load())))) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

/// Creates the missing folders of `folder`, private to the user as configuration folders are.
std::optional<std::string> createFolders(const std::filesystem::path& folder) {
    std::filesystem::path partial;
    for (const auto& component : folder) {
        partial /= component;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return errnoText(errno);
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return errnoText(errno);
    if (!S_ISDIR(st.st_mode)) return errnoText(ENOTDIR);
    return std::nullopt;
}

// What the name of a write's temporary file carries after the file's own name: a mark of the program's
// own that no person would type, so that the start's clean-up never takes a file a person named.
constexpr std::string_view kTemporaryMark = "~nimbrel-unfinished~";

/// The name of a write's temporary file of `file` up to the six letters or digits the system adds.
std::string temporaryPrefix(const std::filesystem::path& file) {
    return "." + file.filename().string() + std::string(kTemporaryMark);
}

/// Replaces `path` by a file holding `content`: the content goes into a temporary file in the same
/// folder, is flushed to disk and only then renamed over the old file, so that a reader, a crash or a
/// full disk sees either the old file or the new one, never a part of either. Returns the problem,
/// or nullopt and the new file's stamp.
std::optional<std::string> writeDomainFile(const std::filesystem::path& path, const std::string& content,
                                           FileStamp& stamp) {
    const std::filesystem::path folder = path.parent_path();
    if (auto problem = createFolders(folder)) return problem;
    std::string temporary = (folder / (temporaryPrefix(path) + "XXXXXX")).string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return errnoText(errno);
    // Held until the file is closed: a later start tells a write in progress from one that was killed.
    // Never waited for: the file is new, and only another program could hold it.
    ::flock(fd, LOCK_EX | LOCK_NB);
    std::optional<std::string> problem;
    std::size_t written = 0;
    while (!problem && written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno != EINTR) problem = errnoText(errno);
        } else {
            written += static_cast<std::size_t>(n);
        }
    }
    if (!problem && ::fsync(fd) != 0) problem = errnoText(errno);
    struct stat st {};
    if (!problem && ::fstat(fd, &st) != 0) problem = errnoText(errno);
    if (::close(fd) != 0 && !problem) problem = errnoText(errno);
    if (!problem && ::rename(temporary.c_str(), path.c_str()) != 0) problem = errnoText(errno);
    if (problem) {
        ::unlink(temporary.c_str());
        return problem;
    }
    stamp = stampOf(st);
    // Make the rename itself durable; the new file is complete whether or not this succeeds.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return std::nullopt;
}

/// Writes all of `bytes` at the start of `fd`. Returns the problem.
std::optional<std::string> writeAt(int fd, std::string_view bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + written, bytes.size() - written, off_t(written));
        if (n < 0 && errno != EINTR) return errnoText(errno);
        if (n > 0) written += static_cast<std::size_t>(n);
    }
    return std::nullopt;
}

/// Writes all of `content` at the start of `fd` and cuts the file to its length. Returns the problem.
std::optional<std::string> writeAtStart(int fd, const std::string& content) {
    if (auto problem = writeAt(fd, content)) return problem;
    if (::ftruncate(fd, off_t(content.size())) != 0) return errnoText(errno);
    return std::nullopt;
}

// ---- the copy a rewrite in place keeps -----------------------------------------------------------

/// Where a rewrite in place of `file` keeps the file's earlier content until the new content is on disk:
/// after the file's own name, the program's own mark, like the temporary files'.
std::filesystem::path rewriteCopyPath(const std::filesystem::path& file) {
    return file.parent_path() / ("." + file.filename().string() + std::string(rewrite_record::mark));
}

/// What lies at the name of a rewrite's copy, as one open of it that follows no link finds it.
struct CopyLook {
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::optional<rewrite_record::Record> record; // a copy of the program's, whole, regular, the user's, of one name
    std::string notOurs;                 // why it is not, when it is not
    bool operator==(const CopyLook& other) const {
        return present == other.present && device == other.device && inode == other.inode;
    }
};

// A copy holds the earlier content and the new one, each at most a settings file's size.
constexpr std::size_t kMaxCopySize = 2 * kMaxFileSize + 256;

/// Where the name `copy` leads now, without opening it: for telling whether it changed.
CopyLook copyIdentity(const std::filesystem::path& copy) {
    CopyLook look;
    struct stat st {};
    if (::lstat(copy.c_str(), &st) == 0) look = {true, st.st_dev, st.st_ino};
    return look;
}

CopyLook lookAtCopy(const std::filesystem::path& copy) {
    const int fd = ::open(copy.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) return {};
        CopyLook look = copyIdentity(copy);
        look.present = true;
        look.notOurs = error == ELOOP ? "is a symbolic link" : "cannot be opened (" + errnoText(error) + ")";
        return look;
    }
    CopyLook look;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        look = {true};
        look.notOurs = "cannot be opened (" + errnoText(errno) + ")";
    } else if (st.st_nlink == 0) {
        // It went between the open and now: a rewrite that was under way ended.
    } else {
        look = {true, st.st_dev, st.st_ino};
        if (!S_ISREG(st.st_mode)) {
            look.notOurs = "is not a regular file";
        } else if (st.st_uid != ::geteuid()) {
            look.notOurs = "is another user's";
        } else if (st.st_nlink != 1) {
            look.notOurs = "has other names (hard links)";
        } else {
            if (const auto text = regular_file::read(fd, kMaxCopySize)) look.record = rewrite_record::parse(*text);
            if (!look.record) look.notOurs = "is not in the form this program writes";
        }
    }
    ::close(fd);
    return look;
}

/// Moves what lies at the name `copy` to a name of its own beside `file` that no earlier one holds, and
/// logs it with the reason. Nothing is removed, whatever it is.
void setAsideCopy(const std::filesystem::path& file, const std::filesystem::path& copy, const std::string& why) {
    constexpr int kNames = 1000;
    for (int n = 1; n <= kNames; ++n) {
        const std::filesystem::path aside = file.parent_path() / stringf("%s.before-rewrite-%d", file.filename().c_str(), n);
        if (::renameat2(AT_FDCWD, copy.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            Log::system(stringf("settings file %s is left as it is, and the copy of its content before a rewrite, %s, "
                                "is set aside as %s: %s",
                                file.c_str(), copy.c_str(), aside.c_str(), why.c_str()));
            return;
        }
        if (errno != EEXIST) break;
    }
    Log::system(stringf("settings file %s is left as it is, and the copy of its content before a rewrite, %s, could "
                        "not be set aside (%s): %s",
                        file.c_str(), copy.c_str(), errnoText(errno).c_str(), why.c_str()));
}

/// Settles what a rewrite in place of the file `fd` at `path` that did not end left beside it, the
/// file's lock held (so no rewrite is under way). Its earlier content is put back while the file is
/// still as the rewrite left it; a finished rewrite's copy only goes; a file changed since is left as it
/// is and the copy set aside, as is anything at the copy's name that is not a copy of the program's.
/// False when something is left at the copy's name (it could not be settled now).
bool settleInterruptedRewrite(int fd, const std::filesystem::path& path) {
    const std::filesystem::path copy = rewriteCopyPath(path);
    const CopyLook look = lookAtCopy(copy);
    if (!look.present) return true;
    if (!look.record) {
        setAsideCopy(path, copy, "the copy " + look.notOurs);
        return !copyIdentity(copy).present;
    }
    ::lseek(fd, 0, SEEK_SET);
    const auto now = regular_file::read(fd, kMaxFileSize);
    if (!now) return false; // read as it stands, its copy kept
    const auto removeCopy = [&] { return copyIdentity(copy) == look && ::unlink(copy.c_str()) == 0; };
    switch (rewrite_record::stateOf(*now, *look.record)) {
    case rewrite_record::State::untouched:
    case rewrite_record::State::finished: removeCopy(); break;
    case rewrite_record::State::cut:
        if (!writeAtStart(fd, look.record->earlier) && ::fsync(fd) == 0 && removeCopy())
            Log::system(stringf("a rewrite of settings file %s did not end; its earlier content is put back from %s",
                                path.c_str(), copy.c_str()));
        break;
    case rewrite_record::State::changed: setAsideCopy(path, copy, "the file changed after a rewrite of it that did not end"); break;
    }
    return !copyIdentity(copy).present;
}

/// The content of the open file, or, when the copy beside it at `copy` shows a rewrite in place that
/// has cut the file (one still under way, whose lock another holds, or one killed and not yet settled),
/// the earlier content the copy keeps, whole. Without the lock, a rewrite that began or ended while the
/// file was read shows in the copy's name or the file's stamp, and the file is read again.
std::optional<std::string> readFileOrItsCopy(int fd, const std::filesystem::path& copy, bool locked,
                                             FileStamp& stamp, int& error) {
    constexpr int kReads = 3;
    for (int read = 1;; ++read) {
        const CopyLook look = lookAtCopy(copy);
        struct stat before {}, after {};
        ::fstat(fd, &before);
        ::lseek(fd, 0, SEEK_SET);
        std::optional<std::string> text = regular_file::read(fd, kMaxFileSize, &error);
        ::fstat(fd, &after);
        stamp = stampOf(before);
        const bool steady = locked || (stampOf(after) == stamp && copyIdentity(copy) == look);
        if (!steady && read < kReads) continue;
        if (text && look.record && rewrite_record::stateOf(*text, *look.record) == rewrite_record::State::cut)
            return look.record->earlier;
        return text;
    }
}

/// Reads the settings file at `path`, waiting a bounded moment (when `wait`) for a rewrite in place of
/// it to end; `copy` is where such a rewrite keeps the file's earlier content.
ReadResult readDomainFile(const std::filesystem::path& path, const std::filesystem::path& copy, bool wait) {
    ReadResult result;
    const int fd = regular_file::open(path);
    int error = fd < 0 ? errno : 0;
    std::optional<std::string> text;
    if (fd >= 0) {
        const bool locked = wait ? lockWithin(fd, LOCK_SH) : ::flock(fd, LOCK_SH | LOCK_NB) == 0;
        text = readFileOrItsCopy(fd, copy, locked, result.stamp, error);
        ::close(fd);
    }
    if (!text) {
        if (error == ENOENT) return {};
        result.problem = readProblem(error);
        result.unreadable = true;
        if (fd < 0) result.stamp = currentStamp(path);
        return result;
    }
    auto parsed = DefaultsValue::fromJson(*text);
    if (!parsed || !parsed->ifDictionary()) {
        result.problem = "it is not a JSON object";
        result.unusable = std::move(text);
        return result;
    }
    result.values = *parsed->ifDictionary();
    return result;
}

// ---- rewrites and replacements -------------------------------------------------------------------

/// Where a test stops the next rewrite in place (see `testing::ScopedRewriteStop`).
struct RewriteStop {
    std::size_t bytes = 0;
    std::function<void()> stop;
};

std::optional<RewriteStop> takeRewriteStop() {
    TestSeams& seams = testSeams();
    std::lock_guard guard(seams.lock);
    if (!seams.rewriteStopBytes) return std::nullopt;
    return RewriteStop{*std::exchange(seams.rewriteStopBytes, std::nullopt), std::exchange(seams.rewriteStop, nullptr)};
}

/// Rewrites the file `fd` at `path`, whose lock is held and which holds `earlier`, with `content`. A
/// copy beside it records both first (written whole under another name and renamed, so that a copy
/// under its own name is always complete), and goes only once the file is whole again: a rewrite killed
/// midway leaves the copy, by which the next read puts the earlier content back. Returns the problem.
std::optional<std::string> rewriteLocked(int fd, const std::filesystem::path& path, const std::string& earlier,
                                         const std::string& content) {
    const std::filesystem::path copy = rewriteCopyPath(path);
    FileStamp ignored;
    if (auto problem = writeDomainFile(copy, rewrite_record::content(earlier, content), ignored)) return problem;
    const std::optional<RewriteStop> stop = takeRewriteStop();
    std::optional<std::string> problem;
    const bool stopAfterTheCut = stop && stop->bytes == testing::ScopedRewriteStop::afterTheCut;
    if (stop && !stopAfterTheCut) {
        problem = writeAt(fd, std::string_view(content).substr(0, stop->bytes));
        stop->stop();
    }
    if (!problem) problem = writeAtStart(fd, content);
    if (!problem && ::fsync(fd) != 0) problem = errnoText(errno);
    if (stopAfterTheCut) stop->stop();
    // A rewrite that failed midway puts the earlier content back; should even that fail, the copy
    // stays for the next read.
    if (!problem || (!writeAtStart(fd, earlier) && ::fsync(fd) == 0)) ::unlink(copy.c_str());
    return problem;
}

/// The values a write in place stores, from the file's content as it stands once the writer holds its
/// lock: none when they cannot be made from it (see `State::mergedInto`).
using Merge = std::function<std::optional<Dictionary>(const std::string& content)>;

/// Rewrites the regular file at `path` where it is, for a file of several names (hard links), which a
/// rename would separate from its other names. Under the file's lock, what an earlier rewrite that did
/// not end left is settled first, and the file is read again and the values made from what it holds now,
/// so that a write of another process that ended meanwhile is kept. Readers wait for the rewrite or read
/// the earlier content from its copy (see `readDomainFile`). A lock another process holds on the file is
/// waited for a moment only: after that the write is given up for now. Returns the problem, or nullopt,
/// the values written and the file's new stamp.
std::optional<std::string> rewriteInPlace(const std::filesystem::path& path, const Merge& merge, Dictionary& values,
                                          FileStamp& stamp) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errnoText(errno);
    std::optional<std::string> problem;
    if (!lockWithin(fd, LOCK_EX)) {
        problem = "another program holds it locked";
    } else if (!settleInterruptedRewrite(fd, path)) {
        // A new copy would take the place of the one there, which may hold the only whole content.
        problem = "what an earlier rewrite left beside it, " + rewriteCopyPath(path).string() + ", stays there";
    } else {
        int error = 0;
        ::lseek(fd, 0, SEEK_SET);
        const std::optional<std::string> current = regular_file::read(fd, kMaxFileSize, &error);
        std::optional<Dictionary> merged = current ? merge(*current) : std::nullopt;
        if (!current) {
            problem = errnoText(error);
        } else if (!merged) {
            problem = "it changed since it was read and is not a JSON object";
        } else if (!(problem = rewriteLocked(fd, path, *current, DefaultsValue(*merged).toJson(true) + "\n"))) {
            values = std::move(*merged);
        }
    }
    struct stat st {};
    if (!problem && ::fstat(fd, &st) != 0) problem = errnoText(errno);
    if (::close(fd) != 0 && !problem) problem = errnoText(errno);
    if (!problem) stamp = stampOf(st);
    return problem;
}

/// Where a write of a settings file goes: the file itself, replaced; through a symbolic link (as a
/// dotfiles folder makes), the regular file of the user's that it names, so that the link stays and
/// keeps reaching it; a file of several names rewritten where it is. A link to anything else, or a
/// file of several names of another user's, is left as it is, for the reason given.
struct WriteTarget {
    std::filesystem::path path;
    bool inPlace = false;
    std::optional<std::string> refusal;
};

WriteTarget writeTargetOf(const std::filesystem::path& file) {
    struct stat own {};
    if (::lstat(file.c_str(), &own) != 0) return {file};
    if (!S_ISLNK(own.st_mode)) {
        if (!S_ISREG(own.st_mode) || own.st_nlink < 2) return {file};
        if (own.st_uid != ::geteuid()) return {file, false, "it has other names (hard links) and is another user's"};
        return {file, true};
    }
    std::error_code error;
    const std::string named = std::filesystem::read_symlink(file, error).string();
    const std::filesystem::path target = std::filesystem::canonical(file, error);
    struct stat st {};
    if (error || ::stat(target.c_str(), &st) != 0)
        return {file, false, stringf("it is a symbolic link to %s, which does not exist", named.c_str())};
    if (!S_ISREG(st.st_mode))
        return {file, false, stringf("it is a symbolic link to %s, which is not a regular file", named.c_str())};
    if (st.st_uid != ::geteuid())
        return {file, false, stringf("it is a symbolic link to %s, which is another user's", named.c_str())};
    return {target, st.st_nlink > 1};
}

/// The text of the symbolic link at `path`; none when it is no link.
std::optional<std::string> linkText(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_symlink(path, error)) return std::nullopt;
    const std::filesystem::path named = std::filesystem::read_symlink(path, error);
    if (error) return std::nullopt;
    return named.string();
}

/// The copy a settings file that is not a JSON object leaves beside it, since the next write replaces it.
std::filesystem::path brokenCopyPath(const std::filesystem::path& file) {
    return file.parent_path() / (file.filename().string() + ".broken");
}

/// Whether `name` is one of the temporary files a write of `file` (or of its broken copy, or of the copy
/// a rewrite in place keeps) makes: the temporary prefix, then the six letters or digits the system adds.
bool isTemporaryOf(const std::string& name, const std::filesystem::path& file) {
    for (const std::filesystem::path& target : {file, brokenCopyPath(file), rewriteCopyPath(file)}) {
        const std::string prefix = temporaryPrefix(target);
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
        if (std::all_of(name.begin() + std::ptrdiff_t(prefix.size()), name.end(),
                        [](unsigned char c) { return std::isalnum(c) != 0; }))
            return true;
    }
    return false;
}

// A temporary file younger than this may belong to a write that has not locked it yet.
constexpr long long kStaleTemporarySeconds = 60;

/// Removes the temporary files a killed write of `file` left in its folder: files of the writes' own
/// names that no write holds locked and that were last changed a minute or more ago. Returns how many.
int removeStaleTemporaries(const std::filesystem::path& file) {
    const std::filesystem::path folder = file.parent_path();
    std::error_code error;
    std::filesystem::directory_iterator entries(folder.empty() ? "." : folder, error);
    if (error) return 0;
    int removed = 0;
    const auto now = static_cast<long long>(::time(nullptr));
    for (const auto& entry : entries) {
        const std::filesystem::path path = entry.path();
        if (!isTemporaryOf(path.filename().string(), file)) continue;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        const bool stale = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                           now - static_cast<long long>(st.st_mtim.tv_sec) >= kStaleTemporarySeconds &&
                           ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (stale && ::unlink(path.c_str()) == 0) ++removed;
        ::close(fd);
    }
    return removed;
}

} // namespace

// ---- the object's own domains --------------------------------------------------------------------

struct Defaults::State {
    struct Change {
        std::optional<DefaultsValue> value; // nullopt: removed
        std::uint64_t generation = 0;
    };

    explicit State(std::filesystem::path path) : file(std::move(path)) {}

    const std::filesystem::path file;

    // Guards everything below up to the writer's fields. Never held while another lock is taken.
    mutable std::mutex lock;
    Dictionary disk;                     // the file's content as last read or written
    FileStamp stamp;                     // the file version `disk` reflects
    bool unreadable = false;             // that version could not be read: it is never written over
    bool uncopied = false;               // ... because no copy of it could be kept: tried again at each write
    std::optional<std::string> linkToUnusable; // ... because it is a link to a file not ours (its text)
    std::map<std::string, Change> pending; // changes not yet written
    std::uint64_t generation = 0;
    Dictionary values;                   // disk with the pending changes applied: what reads see
    Dictionary registered;

    std::condition_variable wake;
    bool writeRequested = false;
    bool stopping = false;
    std::thread writer;

    // Serialises the file work (`flush`, `reload`); taken before `lock`, never while holding it.
    std::mutex io;
    bool readProblemReported = false;  // guarded by io
    bool writeProblemReported = false; // guarded by io

    void rebuildValues() {
        values = disk;
        for (const auto& [key, change] : pending) {
            if (change.value)
                values.insert_or_assign(key, *change.value);
            else
                values.erase(key);
        }
    }

    /// Reads the file (io held), after settling what a rewrite in place that did not end left.
    /// Logs a file that cannot be used, once until a read or write succeeds. A file that is not a JSON
    /// object counts as unreadable when its copy cannot be kept, and when it is reached through a
    /// symbolic link: then it is a file of the user's that is not ours to replace.
    ReadResult read() {
        const WriteTarget target = writeTargetOf(file);
        const bool underWay = settleInterruptedRewrites(target);
        ReadResult result = readDomainFile(file, rewriteCopyPath(target.path), !underWay);
        if (result.problem) {
            std::string kept;
            if (result.unusable && (result.linkToUnusable = linkText(file))) {
                result.unreadable = true;
            } else if (result.unusable) {
                const std::filesystem::path copy = brokenCopyPath(file);
                if (const auto problem = keepBrokenCopy(*result.unusable)) {
                    result.unreadable = result.uncopied = true;
                    kept = stringf("; no copy of it could be kept in %s (%s), so it is left as it is", copy.c_str(),
                                   problem->c_str());
                } else {
                    kept = stringf("; the file is kept as %s", copy.c_str());
                }
            }
            if (!readProblemReported)
                Log::system(stringf("settings file %s cannot be used (%s); reading it as empty%s", file.c_str(),
                                    result.problem->c_str(), kept.c_str()));
            readProblemReported = true;
        } else {
            readProblemReported = false;
        }
        return result;
    }

    /// Settles the copies that rewrites in place which did not end left (see `settleInterruptedRewrite`):
    /// a rewrite goes to the file itself or, through a link, to the file the link names. The file's lock
    /// is waited for a moment only when a copy lies beside it; true when another holder kept it, so that
    /// a rewrite may be under way, and the read waits no more.
    bool settleInterruptedRewrites(const WriteTarget& target) {
        bool underWay = false;
        for (const std::filesystem::path& rewritten : {file, target.path}) {
            struct stat st {};
            if (::lstat(rewriteCopyPath(rewritten).c_str(), &st) == 0) {
                if (const int fd = ::open(rewritten.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); fd >= 0) {
                    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
                        if (lockWithin(fd, LOCK_EX))
                            settleInterruptedRewrite(fd, rewritten);
                        else
                            underWay = true;
                    }
                    ::close(fd);
                }
            }
            if (target.path == file) break;
        }
        return underWay;
    }

    /// Keeps the content of a file that is not a JSON object beside it, replacing an older copy, since
    /// the next write replaces the file and with it the keys the user had in it. Returns the problem.
    std::optional<std::string> keepBrokenCopy(const std::string& content) {
        FileStamp ignored;
        return writeDomainFile(brokenCopyPath(file), content, ignored);
    }

    void load() {
        if (file.empty()) return;
        std::lock_guard ioGuard(io);
        const auto clean = [](const std::filesystem::path& written) {
            if (const int removed = removeStaleTemporaries(written))
                Log::system(stringf("removed %d temporary settings file%s that a write ended before it was done left in %s",
                                    removed, removed == 1 ? "" : "s", written.parent_path().c_str()));
        };
        clean(file);
        // A write through a link leaves its temporary files beside the link's target.
        if (const std::filesystem::path target = writeTargetOf(file).path; target != file) clean(target);
        ReadResult result = read();
        std::lock_guard guard(lock);
        adopt(std::move(result));
    }

    /// Takes a read's result as the file's content (lock held).
    void adopt(ReadResult result) {
        disk = std::move(result.values);
        stamp = result.stamp;
        unreadable = result.unreadable;
        uncopied = result.uncopied;
        linkToUnusable = std::move(result.linkToUnusable);
        rebuildValues();
    }

    /// Picks up a file another process replaced.
    void reload() {
        if (file.empty()) return;
        std::lock_guard ioGuard(io);
        FileStamp known;
        {
            std::lock_guard guard(lock);
            known = stamp;
        }
        if (currentStamp(file) == known) return;
        ReadResult result = read();
        std::lock_guard guard(lock);
        adopt(std::move(result));
    }

    /// Writes the pending changes, merged into the file as it stands now. False when they could not be
    /// written.
    bool flush() {
        std::lock_guard ioGuard(io);
        std::map<std::string, Change> changes;
        Dictionary base;
        FileStamp known;
        bool cannotRead = false, copyMissing = false;
        {
            std::lock_guard guard(lock);
            if (pending.empty()) return true;
            changes = pending;
            base = disk;
            known = stamp;
            cannotRead = unreadable;
            copyMissing = uncopied;
        }
        if (file.empty()) {
            if (!writeProblemReported) Log::system("no folder for the settings; changes are kept for this run only");
            writeProblemReported = true;
            return false;
        }
        std::optional<ReadResult> reread;
        // A file whose copy could not be kept is read again: the copy may be possible now.
        if (copyMissing || currentStamp(file) != known) {
            reread = read();
            base = reread->values;
            cannotRead = reread->unreadable;
        }
        if (cannotRead) return leaveAsItIs(std::move(reread), std::nullopt);
        const WriteTarget target = writeTargetOf(file);
        if (target.refusal) return leaveAsItIs(std::move(reread), target.refusal);
        FileStamp written;
        std::optional<std::string> problem;
        if (target.inPlace) {
            problem = rewriteInPlace(
                target.path, [&](const std::string& content) { return mergedInto(content, changes); }, base, written);
        } else {
            applyChanges(base, changes);
            problem = writeDomainFile(target.path, DefaultsValue(base).toJson(true) + "\n", written);
        }
        if (problem) {
            if (!writeProblemReported)
                Log::system(stringf("could not save settings to %s: %s", file.c_str(), problem->c_str()));
            writeProblemReported = true;
        } else {
            writeProblemReported = false;
            readProblemReported = false;
        }
        std::lock_guard guard(lock);
        if (!problem) {
            disk = std::move(base);
            stamp = written;
            unreadable = uncopied = false;
            linkToUnusable.reset();
            // Changes made while the file was being written stay pending for the next write.
            for (const auto& [key, change] : changes) {
                if (auto it = pending.find(key); it != pending.end() && it->second.generation == change.generation)
                    pending.erase(it);
            }
            rebuildValues();
        } else if (reread) {
            adopt(std::move(*reread));
        }
        return !problem;
    }

    static void applyChanges(Dictionary& values, const std::map<std::string, Change>& changes) {
        for (const auto& [key, change] : changes) {
            if (change.value)
                values.insert_or_assign(key, *change.value);
            else
                values.erase(key);
        }
    }

    /// The values a write in place stores: the changes merged into the file's `content` as it stands once
    /// the writer holds its lock, which another process may have written since it was read. Content that
    /// is not a JSON object is replaced only when its copy is kept beside it (see `read`); none else.
    std::optional<Dictionary> mergedInto(const std::string& content, const std::map<std::string, Change>& changes) const {
        Dictionary values;
        if (auto parsed = DefaultsValue::fromJson(content); parsed && parsed->ifDictionary())
            values = *parsed->ifDictionary();
        else if (regular_file::read(brokenCopyPath(file), kMaxFileSize) != content)
            return std::nullopt;
        applyChanges(values, changes);
        return values;
    }

    /// A file whose content is unknown, one that is not a JSON object and of which no copy could be
    /// kept or that a link reaches, or a link that cannot be written through (`why`), is left as it is:
    /// the changes stay pending, in memory, until the file can be read again, its copy kept, or it is
    /// gone.
    bool leaveAsItIs(std::optional<ReadResult> reread, const std::optional<std::string>& why) {
        bool copyMissing = false;
        std::optional<std::string> link;
        {
            std::lock_guard guard(lock);
            if (reread) adopt(std::move(*reread));
            copyMissing = uncopied;
            link = linkToUnusable;
        }
        std::string reason = copyMissing ? "no copy of it could be kept" : "it cannot be read";
        if (link) reason = stringf("it is a symbolic link to %s, which is not a JSON object", link->c_str());
        if (why) reason = *why;
        if (!writeProblemReported)
            Log::system(stringf("could not save settings to %s: %s, so it is left as it is", file.c_str(),
                                reason.c_str()));
        writeProblemReported = true;
        return false;
    }

    void change(std::string_view key, std::optional<DefaultsValue> value) {
        {
            std::lock_guard guard(lock);
            std::string name(key);
            if (value)
                values.insert_or_assign(name, *value);
            else
                values.erase(name);
            pending.insert_or_assign(std::move(name), Change{std::move(value), ++generation});
            if (file.empty()) return;
            writeRequested = true;
            if (!writer.joinable()) writer = std::thread([this] { writerLoop(); });
        }
        wake.notify_one();
    }

    void writerLoop() {
        std::unique_lock guard(lock);
        for (;;) {
            wake.wait(guard, [this] { return stopping || writeRequested; });
            if (stopping) return;
            writeRequested = false;
            guard.unlock();
            flush();
            guard.lock();
        }
    }

    void stop() {
        {
            std::lock_guard guard(lock);
            stopping = true;
        }
        wake.notify_one();
        if (writer.joinable()) writer.join();
    }
};

Defaults::Defaults(std::filesystem::path file, const Defaults* fallback)
    : state_(std::make_unique<State>(std::move(file))), fallback_(fallback) {
    state_->load();
}

Defaults::~Defaults() {
    state_->stop();
    state_->flush();
}

const std::filesystem::path& Defaults::file() const noexcept { return state_->file; }

// ---- the shared objects --------------------------------------------------------------------------

namespace {

std::atomic<Defaults*> standardInstance{nullptr};
std::atomic<Defaults*> screenSaverInstance{nullptr};

void writePendingAtExit() {
    boundLockWaitsForTheExit();
    if (Defaults* saver = screenSaverInstance.load()) saver->synchronize();
    if (Defaults* standard = standardInstance.load()) standard->synchronize();
}

void registerExitWrite() {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(writePendingAtExit); });
}

} // namespace

void Defaults::synchronizeShared() { writePendingAtExit(); }

void Defaults::endLockWaitsBy(std::chrono::steady_clock::time_point deadline) { endLockWaitsAt(deadline); }

namespace testing {

namespace {

/// Changes the seams under their lock: another thread may be reading them.
template <class Edit> void editSeams(Edit edit) {
    TestSeams& seams = testSeams();
    std::lock_guard guard(seams.lock);
    edit(seams);
}

} // namespace

ScopedRewriteStop::ScopedRewriteStop(std::size_t bytes, std::function<void()> stop) {
    editSeams([&](TestSeams& seams) {
        seams.rewriteStopBytes = bytes;
        seams.rewriteStop = std::move(stop);
    });
}

ScopedRewriteStop::~ScopedRewriteStop() {
    editSeams([](TestSeams& seams) {
        seams.rewriteStopBytes.reset();
        seams.rewriteStop = nullptr;
    });
}

ScopedLockWait::ScopedLockWait(std::chrono::steady_clock::duration bound, std::function<void()> waiting) {
    editSeams([&](TestSeams& seams) {
        seams.lockWaitBound = bound;
        seams.lockWaiting = std::move(waiting);
    });
}

ScopedLockWait::~ScopedLockWait() {
    editSeams([](TestSeams& seams) {
        seams.lockWaitBound.reset();
        seams.lockWaiting = nullptr;
    });
}

} // namespace testing

// The shared objects are never destroyed, so that threads still running while the process exits can
// use them; what is pending is written by the exit handler instead.
Defaults& Defaults::standard() {
    static Defaults* instance = [] {
        auto* defaults = new Defaults(folder().empty() ? std::filesystem::path() : folder() / "settings.json");
        standardInstance.store(defaults);
        registerExitWrite();
        return defaults;
    }();
    return *instance;
}

Defaults& Defaults::screenSaver() {
    static Defaults* instance = [] {
        Defaults& fallback = standard();
        auto* defaults = new Defaults(folder().empty() ? std::filesystem::path() : folder() / "saver.json", &fallback);
        screenSaverInstance.store(defaults);
        return defaults;
    }();
    return *instance;
}

std::filesystem::path Defaults::folder() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
        return std::filesystem::path(config) / "nimbrel";
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return std::filesystem::path(home) / ".config" / "nimbrel";
    if (const auto home = ProcessInfo::homeDirectory(); !home.empty()) return home / ".config" / "nimbrel";
    return {};
}

void Defaults::setArguments(const std::vector<std::string>& args) {
    Dictionary values;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() < 2 || arg[0] != '-' || arg[1] == '-') continue;
        if (i + 1 >= args.size()) break;
        values.insert_or_assign(arg.substr(1), argumentValue(args[i + 1]));
        ++i;
    }
    auto shared = std::make_shared<const Dictionary>(std::move(values));
    ArgumentDomain& domain = argumentDomain();
    std::lock_guard guard(domain.lock);
    domain.values = std::move(shared);
}

std::optional<DefaultsValue> Defaults::argument(std::string_view key) { return argumentLookup(key); }

std::vector<std::string> Defaults::argumentKeys() {
    std::shared_ptr<const Dictionary> values;
    {
        ArgumentDomain& domain = argumentDomain();
        std::lock_guard guard(domain.lock);
        values = domain.values;
    }
    std::vector<std::string> keys;
    for (const auto& [key, value] : *values) keys.push_back(key);
    return keys;
}

// ---- reads and writes ----------------------------------------------------------------------------

std::optional<DefaultsValue> Defaults::object(std::string_view key) const {
    if (auto value = argumentLookup(key)) return value;
    {
        std::lock_guard guard(state_->lock);
        const std::string name(key);
        if (auto it = state_->values.find(name); it != state_->values.end()) return it->second;
        if (auto it = state_->registered.find(name); it != state_->registered.end()) return it->second;
    }
    if (fallback_) return fallback_->object(key);
    return std::nullopt;
}

bool Defaults::has(std::string_view key) const { return object(key).has_value(); }

std::optional<std::string> Defaults::string(std::string_view key) const {
    if (auto value = object(key)) return value->asString();
    return std::nullopt;
}

double Defaults::doubleValue(std::string_view key) const {
    const auto value = object(key);
    return value ? value->asDouble() : 0.0;
}

std::int64_t Defaults::integer(std::string_view key) const {
    const auto value = object(key);
    return value ? value->asInteger() : 0;
}

bool Defaults::boolean(std::string_view key) const {
    const auto value = object(key);
    return value && value->asBool();
}

std::optional<std::vector<DefaultsValue>> Defaults::array(std::string_view key) const {
    auto value = object(key);
    if (!value || !value->ifArray()) return std::nullopt;
    return *value->ifArray();
}

std::optional<std::map<std::string, DefaultsValue>> Defaults::dictionary(std::string_view key) const {
    auto value = object(key);
    if (!value || !value->ifDictionary()) return std::nullopt;
    return *value->ifDictionary();
}

void Defaults::set(std::string_view key, DefaultsValue value) {
    if (!value.isFinite()) {
        Log::system(stringf("setting %.*s not stored: it holds a number that is not finite", static_cast<int>(key.size()),
                            key.data()));
        return;
    }
    state_->change(key, std::move(value));
}

void Defaults::remove(std::string_view key) { state_->change(key, std::nullopt); }

void Defaults::registerDefaults(const std::map<std::string, DefaultsValue>& values) {
    std::lock_guard guard(state_->lock);
    for (const auto& [key, value] : values) state_->registered.insert_or_assign(key, value);
}

bool Defaults::synchronize() {
    const bool written = state_->flush();
    state_->reload();
    return written;
}

} // namespace platform
