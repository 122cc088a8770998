/*
 * Builds the client description from compile-time facts, the given version and a device id hashed
 * from the machine id. The files are tried in order; the first with usable content is hashed
 * behind the fixed label, and later ones are not opened. A failure travels upwards as nullopt
 * without a reason, until device_info turns it into a JSON null.
 */
#include "stores/device_identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "stores/text.hpp"

namespace parsolet {

namespace {

// A machine id is 33 bytes; anything far larger is not one.
constexpr std::size_t kMaxMachineIdBytes = 4096;

std::optional<std::string> read_small_file(const std::filesystem::path& file) {
    // O_NONBLOCK keeps the open from waiting when a pipe stands at this path; the regular-file
    // check below then refuses it.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string content;
    char buffer[1024];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // The size is tested before the append, so the content never exceeds the limit. A larger
        // file is refused whole rather than cut, since a cut text would hash to a different id.
        // The error test comes first, so the cast never sees a negative count.
        if (got < 0 || content.size() + static_cast<std::size_t>(got) > kMaxMachineIdBytes) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return content;
}

}  // namespace

const char* build_architecture() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "x86";
#elif defined(__arm__)
    return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
    return "powerpc64le";
#elif defined(__s390x__)
    return "s390x";
#elif defined(__loongarch64)
    return "loongarch64";
#else
#error "name this processor architecture in build_architecture()"
#endif
}

std::vector<std::filesystem::path> default_machine_id_files() {
    return {"/etc/machine-id", "/var/lib/dbus/machine-id"};
}

std::optional<std::string> read_machine_id(const std::filesystem::path& file) {
    auto content = read_small_file(file);
    if (!content) return std::nullopt;
    // The file is one line; its line feed is the format's, not the id's.
    if (!content->empty() && content->back() == '\n') content->pop_back();
    // A file that held only a line feed is empty by now and counts as unusable.
    if (content->empty()) return std::nullopt;
    if (content->find('\0') != std::string::npos) return std::nullopt;
    if (!is_valid_utf8(*content)) return std::nullopt;
    return content;
}

std::optional<std::string> derive_device_id(const std::vector<std::filesystem::path>& files) {
    for (const auto& file : files) {
        if (auto machine_id = read_machine_id(file)) {
            // The digest depends on this order and on the single line feed removed earlier:
            // hashing "abc\n" instead of "abc" would give another id.
            std::string bytes(kDeviceIdLabel);
            bytes += *machine_id;
            return sha256_hex(bytes);
        }
    }
    return std::nullopt;
}

nlohmann::json device_info(std::string_view version, const std::vector<std::filesystem::path>& machine_id_files) {
    // Starting from null keeps the deviceId key in the answer even when no id was found.
    nlohmann::json device_id = nullptr;
    if (auto id = derive_device_id(machine_id_files)) device_id = *id;
    return {
        {"os", kDeviceOs},
        {"arch", build_architecture()},
        {"version", std::string(version)},
        {"deviceId", std::move(device_id)},
    };
}

}  // namespace parsolet
