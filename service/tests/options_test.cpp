// The service's command line, configuration file and loopback rule.
#include "server/options.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace parsolet::service {
namespace {

struct LineCase {
  std::vector<std::string> arguments;
  bool valid;
};

class CommandLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(CommandLineTest, AcceptsWellFormedOptionsOnly) {
  std::string error;
  auto options = parse_command_line(GetParam().arguments, error);
  EXPECT_EQ(options.has_value(), GetParam().valid) << error;
  EXPECT_EQ(error.empty(), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    ::testing::Values(LineCase{{}, true}, LineCase{{"--host", "127.0.0.1", "--port", "3100"}, true},
                      LineCase{{"--port", "0", "--data", "/tmp/x", "--no-payment"}, true},
                      LineCase{{"--help"}, true}, LineCase{{"--port", "65536"}, false},
                      LineCase{{"--port", "31a"}, false}, LineCase{{"--port"}, false},
                      LineCase{{"--signup-bonus", "-1"}, false}, LineCase{{"--cost-min", "30", "--cost-max", "20"}, false},
                      LineCase{{"--config", "/nonexistent/parsolet.json"}, false}, LineCase{{"--verbose"}, false},
                      LineCase{{"--smtp-url", "smtp://127.0.0.1:25", "--smtp-from", "a@b.cn"}, true},
                      LineCase{{"--smtp-url", "smtp://127.0.0.1:25"}, false},
                      LineCase{{"--adjust", "a@b.cn", "-500", "--note", "退款"}, true},
                      LineCase{{"--adjust", "a@b.cn", "0"}, false}, LineCase{{"--adjust", "a@b.cn"}, false},
                      LineCase{{"--smtp-url", "http://mail", "--smtp-from", "a@b.cn"}, false},
                      LineCase{{"--port=65536"}, false}, LineCase{{"--port="}, false},
                      LineCase{{"--no-payment=yes"}, false}, LineCase{{"--help=1"}, false},
                      LineCase{{"--adjust=a@b.cn"}, false}, LineCase{{"--verbose=1"}, false},
                      LineCase{{"--database", "postgresql://parsolet@db.internal/parsolet"}, true},
                      LineCase{{"--database=sqlite:/tmp/accounts.sqlite3"}, true},
                      LineCase{{"--database", "postgresql://parsolet:secret@db.internal/parsolet"}, false},
                      LineCase{{"--database", "postgres://db.internal/parsolet?user=p&password=secret"}, false},
                      LineCase{{"--database", "postgresql:///parsolet?password=secret"}, false},
                      LineCase{{"--trusted-proxy", "10.0.0.5", "--trusted-proxy=::1"}, true},
                      LineCase{{"--trusted-proxy", "proxy.internal"}, false},
                      LineCase{{"--translator", "openai", "--translator-url", "http://127.0.0.1:8000",
                                "--translator-model", "qwen2.5-7b-instruct", "--translator-timeout", "0.5"}, true},
                      LineCase{{"--translator=libretranslate", "--translator-url=https://translate.internal"}, true},
                      LineCase{{"--translator", "none"}, true},
                      LineCase{{"--translator", "deepl", "--translator-url", "https://api.example"}, false},
                      LineCase{{"--translator", "openai", "--translator-url", "https://api.example"}, false},
                      LineCase{{"--translator", "libretranslate"}, false},
                      LineCase{{"--translator", "libretranslate", "--translator-url", "file:///etc/passwd"}, false},
                      LineCase{{"--translator", "libretranslate", "--translator-url", "http://k:secret@translate"}, false},
                      LineCase{{"--translator-timeout", "0"}, false}, LineCase{{"--translator-timeout", "61"}, false},
                      LineCase{{"--translator-timeout", "1e3"}, false},
                      LineCase{{"--translator-key", "sk-secret"}, false}));

// "--name=value" reads as "--name value"; only the option's own word is split.
TEST(CommandLine, TakesNameEqualsValueAsGnuToolsDo) {
  std::string error;
  auto options = parse_command_line({"--port=8080", "--host=0.0.0.0", "--data=/srv/a=b", "--note", "--x=y",
                                     "--cost-min=5", "--adjust=a@b.cn", "-500", "--latest-version=", "--no-payment"},
                                    error);
  ASSERT_TRUE(options.has_value()) << error;
  EXPECT_EQ(options->service.port, 8080);
  EXPECT_EQ(options->service.host, "0.0.0.0");
  EXPECT_EQ(options->service.data_dir, "/srv/a=b");
  EXPECT_EQ(options->note, "--x=y");
  EXPECT_EQ(options->service.cost_min, 5);
  ASSERT_TRUE(options->adjust.has_value());
  EXPECT_EQ(options->adjust->first, "a@b.cn");
  EXPECT_EQ(options->adjust->second, -500);
  EXPECT_EQ(options->service.latest_version, "");
  EXPECT_FALSE(options->service.payment_enabled);
}

TEST(CommandLine, ReadsEveryOption) {
  std::string error;
  auto options = parse_command_line({"--host", "0.0.0.0", "--port", "8080", "--data", "/srv/p", "--signup-bonus", "500",
                                     "--bonus-daily-ip-cap", "7", "--cost-min", "5", "--cost-max", "9",
                                     "--order-minutes", "30", "--latest-version", "2.0.0", "--no-payment",
                                     "--max-pending-orders", "2", "--sends-per-hour-per-address", "4",
                                     "--live-codes-per-address", "1", "--code-failures-per-day", "9",
                                     "--charge-stale-minutes", "3", "--sends-per-hour-per-client", "7"},
                                    error);
  ASSERT_TRUE(options) << error;
  const auto& s = options->service;
  EXPECT_EQ(s.host, "0.0.0.0");
  EXPECT_EQ(s.port, 8080);
  EXPECT_EQ(s.data_dir, "/srv/p");
  EXPECT_EQ(s.signup_bonus, 500);
  EXPECT_EQ(s.bonus_daily_ip_cap, 7);
  EXPECT_EQ(s.cost_min, 5);
  EXPECT_EQ(s.cost_max, 9);
  EXPECT_EQ(s.order_minutes, 30);
  EXPECT_EQ(s.latest_version, "2.0.0");
  EXPECT_FALSE(s.payment_enabled);
  EXPECT_EQ(s.max_pending_orders, 2);
  EXPECT_EQ(s.sends_per_hour_per_address, 4);
  EXPECT_EQ(s.live_codes_per_address, 1);
  EXPECT_EQ(s.code_failures_per_day, 9);
  EXPECT_EQ(s.charge_stale_minutes, 3);
  EXPECT_EQ(s.sends_per_hour_per_client, 7);
}

class ConfigFileTest : public ::testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove(path_); }
  std::string write(const std::string& text) {
    std::ofstream(path_) << text;
    return path_.string();
  }
  std::filesystem::path path_ = std::filesystem::temp_directory_path() /
                                ("parsolet-config-" + std::to_string(std::random_device{}()) + ".json");
};

TEST_F(ConfigFileTest, SettingsApplyAndLaterOptionsWin) {
  std::string file = write(R"({"port": 4000, "signup_bonus": 2500, "latest_version": "1.2.3", "payment_enabled": false,
      "packages": [{"id": 9, "name": "小包", "price_cents": 100, "credits": 1000, "badge": null}]})");
  std::string error;
  auto options = parse_command_line({"--config", file, "--port", "4001"}, error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->service.port, 4001);
  EXPECT_EQ(options->service.signup_bonus, 2500);
  EXPECT_EQ(options->service.latest_version, "1.2.3");
  EXPECT_FALSE(options->service.payment_enabled);
  ASSERT_EQ(options->service.packages.size(), 1u);
  EXPECT_EQ(options->service.packages[0].name, "小包");
  EXPECT_EQ(options->service.packages[0].bonus_credits, 0);
}

// The database's password comes from the configuration file (or the environment), never the
// command line.
TEST_F(ConfigFileTest, TheDatabaseAndItsPasswordComeFromTheFile) {
  std::string file = write(R"({"database": "postgresql://parsolet@db.internal/parsolet", "database_password": "s3cret"})");
  std::string error;
  auto options = parse_command_line({"--config", file}, error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->service.database, "postgresql://parsolet@db.internal/parsolet");
  EXPECT_EQ(options->service.database_password, "s3cret");
}

// The translator's key comes from the configuration file or the environment, never the command line.
TEST_F(ConfigFileTest, TheTranslatorAndItsKeyComeFromTheFileOrTheEnvironment) {
  std::string file = write(R"({"translator": "openai", "translator_url": "https://models.internal/v1",
      "translator_model": "qwen2.5-7b-instruct", "translator_timeout": 2.5, "translator_key": "sk-file"})");
  ::setenv("PARSOLET_TRANSLATOR_KEY", "sk-environment", 1);
  std::string error;
  auto options = parse_command_line({"--config", file}, error);
  ASSERT_TRUE(options) << error;
  const TranslatorSettings& translator = options->service.translator;
  EXPECT_EQ(translator.kind, TranslatorKind::openai);
  EXPECT_EQ(translator.url, "https://models.internal/v1");
  EXPECT_EQ(translator.model, "qwen2.5-7b-instruct");
  EXPECT_EQ(translator.timeout_ms, 2500);
  EXPECT_EQ(translator.key, "sk-file");

  auto from_environment = parse_command_line({"--translator", "libretranslate", "--translator-url", "http://127.0.0.1:5000"}, error);
  ::unsetenv("PARSOLET_TRANSLATOR_KEY");
  ASSERT_TRUE(from_environment) << error;
  EXPECT_EQ(from_environment->service.translator.key, "sk-environment");
  EXPECT_EQ(from_environment->service.translator.timeout_ms, 5000);

  auto without = parse_command_line({}, error);
  ASSERT_TRUE(without) << error;
  EXPECT_EQ(without->service.translator.kind, TranslatorKind::none);
}

TEST_F(ConfigFileTest, BadFilesAreRefusedWithTheirReason) {
  const std::string files[] = {"[1]", "{", R"({"port": "3100"})", R"({"colour": "blue"})", R"({"cost_min": 0})",
                               R"({"translator": "deepl"})", R"({"translator_timeout": "5"})", R"({"translator_timeout": 0})",
                               R"({"translator_key": 42})",
                               R"({"packages": [{"id": 1}]})", R"({"packages": [{"id": 1, "name": "a", "price_cents": -1, "credits": 1}]})"};
  for (const auto& text : files) {
    std::string error;
    CommandLine options;
    EXPECT_FALSE(apply_config_file(write(text), options, error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

TEST(Loopback, OnlyThisMachinesAddressesCount) {
  const std::pair<const char*, bool> cases[] = {{"127.0.0.1", true}, {"127.1.2.3", true}, {"::1", true},
                                                {"::ffff:127.0.0.1", true}, {"192.168.1.5", false},
                                                {"10.0.0.1", false}, {"::ffff:10.0.0.1", false}, {"", false},
                                                {"1127.0.0.1", false}};
  for (const auto& [address, loopback] : cases) EXPECT_EQ(is_loopback_address(address), loopback) << address;
}

}  // namespace
}  // namespace parsolet::service
