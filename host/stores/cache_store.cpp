#include "stores/cache_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "stores/text.hpp"

namespace parsolet {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCacheFolder = "AnalysisCache";
constexpr std::string_view kEntrySuffix = ".json";
constexpr std::string_view kTemporarySuffix = ".json.tmp";
constexpr std::size_t kKeyLength = 64;

bool is_kind(std::string_view kind) { return kind == "selections" || kind == "sentences"; }

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_key(std::string_view key) {
    if (key.size() != kKeyLength) return false;
    for (char c : key) {
        if (!is_hex_digit(c)) return false;
    }
    return true;
}

Failure os_failure(std::string_view action, const fs::path& path, int error) {
    return fail(std::string(action) + " " + path.string() + ": " + std::system_category().message(error));
}

// Closes a descriptor on every path out of a scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes now and answers close's errno (0 when it succeeded).
    int close() {
        int result = ::close(fd_) == 0 ? 0 : errno;
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

int open_retrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Reads to the end; answers 0 or the errno of the failed read.
int read_all(int fd, std::string& out) {
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size > 0) out.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[64 * 1024];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (got == 0) return 0;
        out.append(buffer, static_cast<std::size_t>(got));
    }
}

// Writes every byte; answers 0 or the errno of the failed write.
int write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t put = ::write(fd, data.data(), data.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data.remove_prefix(static_cast<std::size_t>(put));
    }
    return 0;
}

// Flushes a folder's own entries (names created, renamed or removed in it).
Outcome<void> sync_folder(const fs::path& folder) {
    FileDescriptor fd(open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return os_failure("cannot open the folder", folder, errno);
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP) {
        return os_failure("cannot flush the folder", folder, errno);
    }
    return {};
}

// Creates `folder` and its missing parents; each new folder's name is made
// durable in its parent before anything is written inside it.
Outcome<void> make_folders(const fs::path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return {};
        return os_failure("cannot create the folder", folder, ENOTDIR);
    }
    if (errno != ENOENT) return os_failure("cannot create the folder", folder, errno);
    const fs::path parent = folder.parent_path();
    if (!parent.empty() && parent != folder) {
        auto made = make_folders(parent);
        if (!made) return made;
    }
    if (::mkdir(folder.c_str(), 0700) != 0) {
        // Another process may have made it meanwhile.
        if (errno == EEXIST && ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
        return os_failure("cannot create the folder", folder, errno);
    }
    if (parent.empty()) return {};
    return sync_folder(parent);
}

// The name without ".json" when the name's extension is exactly "json"
// (so "<key>.json.tmp" and "<key>.JSON" are not entries).
std::optional<std::string_view> entry_stem(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;  // ".json" alone is a hidden name
    if (name.substr(dot) != kEntrySuffix) return std::nullopt;
    return name.substr(0, dot);
}

struct ListedEntry {
    std::string name;
    std::string stem;
    std::uint64_t size = 0;
};

// The entry files of a folder in listing order; nothing when it cannot be
// listed. Items that cannot be examined and anything but regular files are
// skipped.
std::vector<ListedEntry> list_entries(const fs::path& folder) {
    std::vector<ListedEntry> entries;
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) return entries;
    while (const dirent* item = ::readdir(listing)) {
        std::string_view name = item->d_name;
        auto stem = entry_stem(name);
        if (!stem) continue;
        struct stat info {};
        if (::fstatat(::dirfd(listing), item->d_name, &info, 0) != 0 || !S_ISREG(info.st_mode)) continue;
        entries.push_back(ListedEntry{std::string(name), std::string(*stem), static_cast<std::uint64_t>(info.st_size)});
    }
    ::closedir(listing);
    return entries;
}

// The file's whole content as UTF-8 text; nullopt when it does not exist.
// Only regular files are read: opening never waits (a pipe put in place of
// an entry would otherwise hold up the UI thread).
Outcome<std::optional<std::string>> read_text_file(const fs::path& file) {
    FileDescriptor fd(open_retrying(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        if (errno == ENOENT) return std::optional<std::string>();
        return os_failure("cannot read", file, errno);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return os_failure("cannot read", file, errno);
    if (S_ISDIR(info.st_mode)) return os_failure("cannot read", file, EISDIR);
    if (!S_ISREG(info.st_mode)) return fail("cannot read " + file.string() + ": not a regular file");
    std::string text;
    if (int error = read_all(fd.get(), text)) return os_failure("cannot read", file, error);
    if (!is_valid_utf8(text)) return fail("cannot read " + file.string() + ": the content is not valid UTF-8");
    return std::optional<std::string>(std::move(text));
}

}  // namespace

Outcome<fs::path> application_data_folder(std::string_view identifier,
                                           const std::function<const char*(const char*)>& environment) {
    // Relative values are not valid for either variable; they would name a
    // folder under whatever the working directory happens to be.
    const char* data_home = environment("XDG_DATA_HOME");
    if (data_home && data_home[0] == '/') return fs::path(data_home) / identifier;
    const char* home = environment("HOME");
    if (home && home[0] == '/') return fs::path(home) / ".local" / "share" / identifier;
    return fail("cannot determine the application data folder: neither XDG_DATA_HOME nor HOME is an absolute path");
}

Outcome<fs::path> CacheStore::kind_folder(std::string_view kind) const {
    if (!is_kind(kind)) return fail(kBadCacheKind);
    auto folder = data_folder_();
    if (!folder) return fail(folder.error());
    return *folder / kCacheFolder / kind;
}

Outcome<fs::path> CacheStore::entry_file(std::string_view kind, std::string_view key) const {
    if (!is_kind(kind)) return fail(kBadCacheKind);
    if (!is_key(key)) return fail(kBadCacheKey);
    auto folder = kind_folder(kind);
    if (!folder) return folder;
    return *folder / (std::string(key) + std::string(kEntrySuffix));
}

Outcome<std::optional<std::string>> CacheStore::read(std::string_view kind, std::string_view key) const {
    auto file = entry_file(kind, key);
    if (!file) return fail(file.error());
    return read_text_file(*file);
}

Outcome<void> CacheStore::write(std::string_view kind, std::string_view key, std::string_view json) const {
    auto file = entry_file(kind, key);
    if (!file) return fail(file.error());
    const fs::path folder = file->parent_path();
    auto made = make_folders(folder);
    if (!made) return made;

    const fs::path temporary = folder / (std::string(key) + std::string(kTemporarySuffix));
    FileDescriptor fd(open_retrying(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return os_failure("cannot write", temporary, errno);
    if (int error = write_all(fd.get(), json)) return os_failure("cannot write", temporary, error);
    // The content must be on the disk before the name points at it.
    if (::fsync(fd.get()) != 0) return os_failure("cannot flush", temporary, errno);
    if (int error = fd.close()) return os_failure("cannot write", temporary, error);

    if (::rename(temporary.c_str(), file->c_str()) != 0) {
        return os_failure("cannot replace", *file, errno);
    }
    return sync_folder(folder);
}

Outcome<std::vector<std::string>> CacheStore::keys(std::string_view kind) const {
    auto folder = kind_folder(kind);
    if (!folder) return fail(folder.error());
    std::vector<std::string> keys;
    for (ListedEntry& entry : list_entries(*folder)) {
        if (is_valid_utf8(entry.stem)) keys.push_back(std::move(entry.stem));
    }
    return keys;
}

Outcome<std::vector<std::string>> CacheStore::list(std::string_view kind) const {
    auto folder = kind_folder(kind);
    if (!folder) return fail(folder.error());
    std::vector<std::string> texts;
    for (const ListedEntry& entry : list_entries(*folder)) {
        auto text = read_text_file(*folder / entry.name);
        if (text && text->has_value()) texts.push_back(std::move(**text));
    }
    return texts;
}

Outcome<CacheStats> CacheStore::stats() const {
    CacheStats stats;
    for (std::string_view kind : {"sentences", "selections"}) {
        auto folder = kind_folder(kind);
        if (!folder) return fail(folder.error());
        for (const ListedEntry& entry : list_entries(*folder)) {
            stats.bytes += entry.size;
            if (kind == "sentences") ++stats.sentences;
        }
    }
    return stats;
}

Outcome<void> CacheStore::remove(std::string_view kind, std::string_view key) const {
    auto file = entry_file(kind, key);
    if (!file) return fail(file.error());
    if (::unlink(file->c_str()) != 0) {
        if (errno == ENOENT) return {};
        return os_failure("cannot delete", *file, errno);
    }
    return sync_folder(file->parent_path());
}

Outcome<void> CacheStore::clear() const {
    for (std::string_view kind : {"sentences", "selections"}) {
        auto folder = kind_folder(kind);
        if (!folder) return fail(folder.error());
        std::error_code error;
        const auto removed = fs::remove_all(*folder, error);
        if (error) return fail("cannot remove " + folder->string() + ": " + error.message());
        if (removed > 0) {
            auto synced = sync_folder(folder->parent_path());
            if (!synced) return synced;
        }
    }
    return {};
}

}  // namespace parsolet
