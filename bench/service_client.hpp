// What the service's load probes share: a loopback client that leaves from a chosen 127.x.y.z
// address, the sign-in through the outbox, and percentiles.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace bench {

// Every 127/8 address is loopback on Linux; the service sees the one a client binds to as its
// address, which is how one machine plays several clients.
inline void leave_from(httplib::Client& client, const std::string& source) {
  client.set_socket_options([source](int sock) {
    int on = 1;  // the port is chosen at connect, so one address can hold many connections
    setsockopt(sock, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    if (bind(sock, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
      std::perror("bind to the source address");
    }
  });
}

// Signs a new account in through the loopback outbox and returns its session token (empty on
// failure, with the reason on stderr).
inline std::string sign_in(int port, const std::string& source = "127.0.0.1") {
  using nlohmann::json;
  httplib::Client client("127.0.0.1", port);
  leave_from(client, source);
  std::random_device random;
  std::string email = "bench" + std::to_string(random()) + "@example.com";
  json send = {{"email", email}, {"consent", {{"terms", true}}}};
  auto sent = client.Post("/parsolet/api/v1/auth/email/send", send.dump(), "application/json");
  if (!sent || sent->status != 200) {
    std::fprintf(stderr, "sign-in: send answered %d %s\n", sent ? sent->status : 0, sent ? sent->body.c_str() : "");
    return {};
  }
  auto outbox = client.Get("/parsolet/outbox?format=json");
  if (!outbox) return {};
  std::string code;
  json mails = json::parse(outbox->body, nullptr, false);
  if (!mails.is_object() || !mails["data"].is_array()) return {};
  for (const auto& mail : mails["data"]) {
    if (mail["to"] == email) {
      code = mail["code"];
      break;
    }
  }
  // A fresh device id each run, so that every run's account gets the sign-up bonus.
  std::string device_id;
  while (device_id.size() < 64) device_id += "0123456789abcdef"[random() % 16];
  json verify = {{"email", email}, {"code", code}, {"device", "bench"}, {"deviceId", device_id}};
  auto verified = client.Post("/parsolet/api/v1/auth/email/verify", verify.dump(), "application/json");
  if (!verified || verified->status != 200) {
    std::fprintf(stderr, "sign-in: verify answered %d %s\n", verified ? verified->status : 0,
                 verified ? verified->body.c_str() : "");
    return {};
  }
  return json::parse(verified->body)["data"]["token"];
}

// The p-th quantile (0..1) of samples already sorted; 0 when there are none.
inline double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0.0;
  return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * sorted.size()))];
}

}  // namespace bench
