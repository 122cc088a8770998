// Sending the sign-in code by SMTP (libcurl), when the service is configured with a mail server.
#pragma once

#include <string>

namespace parsolet::service {

struct SmtpSettings {
  std::string url;   // smtp://HOST:PORT (STARTTLS when offered) or smtps://HOST:PORT
  std::string from;  // the sender address
  std::string user;  // empty: no login
  std::string password;
};

// Sends one plain-text UTF-8 message; false with `error` set (never holding the body) on failure.
bool send_mail(const SmtpSettings& smtp, const std::string& to, const std::string& subject, const std::string& body,
               std::string& error);

}  // namespace parsolet::service
