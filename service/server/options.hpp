// The service's command line and its optional JSON configuration file.
#pragma once

#include "server/service.hpp"

#include <optional>
#include <string>
#include <vector>

namespace parsolet::service {

struct CommandLine {
  ServiceOptions service;
  std::string dictionary;  // the ECDICT index; empty: the one this build made
  SmtpSettings smtp;       // used when its url is set
  bool help = false;
  // --adjust EMAIL DELTA [--note TEXT]: correct one balance and exit instead of serving.
  std::optional<std::pair<std::string, std::int64_t>> adjust;
  std::string note;
};

extern const char* const usage_text;

// The options from `arguments` (without the program name); a `--config FILE` is read where it
// stands, so that options after it win. nullopt with `error` set on a bad option or file.
std::optional<CommandLine> parse_command_line(const std::vector<std::string>& arguments, std::string& error);

// Applies a configuration file's members to `options`; false with `error` set when the file
// cannot be read, is not a JSON object, or holds an unknown member or a value of the wrong kind.
bool apply_config_file(const std::string& path, CommandLine& options, std::string& error);

std::string default_data_dir();

// `text` as an IP address in its usual written form (an IPv4-mapped IPv6 address as IPv4), or
// nullopt when it is not one.
std::optional<std::string> ip_address(const std::string& text);

// Whether a postgresql:// URL carries a password (user:password@ or password=).
bool database_url_has_password(const std::string& url);

}  // namespace parsolet::service
