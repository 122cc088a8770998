// The service's own pages: the root page, terms, privacy, the payment page and the outbox.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace parsolet::service {

struct PaymentView {
  std::string out_trade_no;
  std::string package_name;
  std::int64_t amount_cents;
  std::string status;
  std::string url;     // what the QR code holds
  bool can_simulate;   // the pay button: loopback clients only
};

struct OutboxLine {
  std::string to;
  std::string code;
  std::string sent_at;
};

std::string html_escape(const std::string& text);
// An SVG QR code of `text` (libqrencode), or an empty string when it cannot be encoded.
std::string qr_svg(const std::string& text, int size);

// `translations`: whether sentences get Chinese translations (the operator set a translator); the
// pages promise them only then, and otherwise say how to set one.
std::string home_page(const std::string& latest_version, bool translations);
std::string terms_page();
std::string privacy_page(bool translations);
std::string not_found_page();
std::string payment_page(const PaymentView& view);
// The QR code alone, filling a 200 × 200 frame; on loopback a small pay button under a smaller code.
std::string payment_frame(const PaymentView& view);
std::string outbox_html(const std::vector<OutboxLine>& lines);

}  // namespace parsolet::service
