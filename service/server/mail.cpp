/*
 * Builds one plain-text message in memory and hands it to libcurl, which pulls it through a read
 * callback while it talks SMTP. Subject and body travel base64-encoded, so their text needs no
 * escaping, while the addresses go into the headers as they are. The call blocks its thread until
 * the transfer ends or the time limits set on the handle run out.
 */
#include "server/mail.hpp"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace parsolet::service {

namespace {

std::string base64(const std::string& text) {
  // EVP_EncodeBlock writes four characters for every three bytes begun, then a NUL: 5 bytes need 4
  // * ((5 + 2) / 3) + 1 = 9. The size it returns leaves the NUL out.
  std::vector<unsigned char> out(4 * ((text.size() + 2) / 3) + 1);
  int size = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(size));
}

bool single_line(const std::string& text) { return text.find_first_of("\r\n") == std::string::npos; }

struct Payload {
  std::string text;
  std::size_t sent = 0;
};

// libcurl calls this again and again; `sent` keeps the place between calls, and the 0 returned
// once nothing is left ends the message.
std::size_t read_payload(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* payload = static_cast<Payload*>(user);
  std::size_t n = std::min(size * count, payload->text.size() - payload->sent);
  std::memcpy(buffer, payload->text.data() + payload->sent, n);
  payload->sent += n;
  return n;
}

}  // namespace

bool send_mail(const SmtpSettings& smtp, const std::string& to, const std::string& subject, const std::string& body,
               std::string& error) {
  static std::once_flag curl_ready;
  // libcurl wants its global setup done once before any handle exists; threads that arrive
  // meanwhile wait in call_once.
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (!single_line(to) || !single_line(smtp.from) || !single_line(subject)) {
    error = "mail header with a line break";
    return false;
  }
  Payload payload;
  payload.text = "From: Parsolet <" + smtp.from + ">\r\nTo: <" + to + ">\r\nSubject: =?UTF-8?B?" + base64(subject) +
                 "?=\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
                 "Content-Transfer-Encoding: base64\r\n\r\n" + base64(body) + "\r\n";
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) {
    error = "cannot start libcurl";
    return false;
  }
  std::string from = "<" + smtp.from + ">";
  std::string recipient = "<" + to + ">";
  curl_slist* recipients = curl_slist_append(nullptr, recipient.c_str());
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, smtp.url.c_str());
  curl_easy_setopt(handle, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(handle, CURLOPT_MAIL_RCPT, recipients);
  curl_easy_setopt(handle, CURLOPT_READFUNCTION, read_payload);
  curl_easy_setopt(handle, CURLOPT_READDATA, &payload);
  curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(handle, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
  // Keeps libcurl from using signals for its timeouts, which would disturb a process with several
  // threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, 20L);
  if (!smtp.user.empty()) {
    curl_easy_setopt(handle, CURLOPT_USERNAME, smtp.user.c_str());
    curl_easy_setopt(handle, CURLOPT_PASSWORD, smtp.password.c_str());
  }
  CURLcode result = curl_easy_perform(handle);
  // The handle only borrows the list, so it is freed after the transfer, whether that worked or
  // not.
  curl_slist_free_all(recipients);
  if (result != CURLE_OK) {
    error = curl_easy_strerror(result);
    return false;
  }
  return true;
}

}  // namespace parsolet::service
