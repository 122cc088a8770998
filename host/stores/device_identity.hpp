// What the service learns about this client: the operating system, the
// processor architecture the program was built for, its version and a
// device id derived one-way from the machine id, so that the same computer
// always yields the same id while the machine id never leaves it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace parsolet {

// The fixed label hashed in front of the machine id. The service recognises
// a computer by the id it yields: it must never change.
inline constexpr std::string_view kDeviceIdLabel = "parsolet-device-v1\nlinux\n";

inline constexpr const char* kDeviceOs = "linux";

// The processor architecture of this build ("x86_64", "aarch64", ...).
const char* build_architecture();

// Where the machine id is read from, first to last: /etc/machine-id, then
// the D-Bus copy /var/lib/dbus/machine-id.
std::vector<std::filesystem::path> default_machine_id_files();

// The machine id as the file holds it, without the one line feed that ends
// the file's line; nullopt when the file cannot be read or holds nothing
// usable (empty, an embedded NUL, not UTF-8). The value is otherwise used
// exactly as read: no trimming, no change of case.
std::optional<std::string> read_machine_id(const std::filesystem::path& file);

// The device id: SHA-256 of the label followed by the first usable machine id
// among `files`, as 64 lower-case hexadecimal digits; nullopt on any failure.
std::optional<std::string> derive_device_id(const std::vector<std::filesystem::path>& files);

// The answer of `device_info`: {os, arch, version, deviceId}. Never fails;
// deviceId is null when it cannot be derived.
nlohmann::json device_info(std::string_view version, const std::vector<std::filesystem::path>& machine_id_files);

}  // namespace parsolet
