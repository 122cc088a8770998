/*
 * Builds the service's HTML pages as strings, with styles and QR codes inline. The full pages pass
 * their body through one shared wrapper, which does not escape it, so values from callers are
 * escaped where they are joined in. The payment frame has its own small shell. Nothing here keeps
 * state; a page depends on its arguments alone.
 */
#include "server/documents.hpp"

#include <qrencode.h>

#include <cstdio>
#include <memory>

namespace parsolet::service {

namespace {

// Escapes the title but inserts `body` as it stands, since that is markup; whoever builds the body
// escapes the values in it.
std::string page(const std::string& title, const std::string& body) {
  return "<!doctype html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<title>" + html_escape(title) + "</title>"
         "<style>body{font-family:system-ui,'Noto Sans CJK SC',sans-serif;max-width:42rem;margin:2rem auto;"
         "padding:0 1rem;line-height:1.7;color:#1f2328}h1{font-size:1.5rem}h2{font-size:1.1rem;margin-top:1.5rem}"
         "table{border-collapse:collapse}td,th{border:1px solid #d0d7de;padding:.3rem .6rem;text-align:left}"
         "button{font-size:1rem;padding:.5rem 1.5rem}</style></head><body>\n" +
         body + "\n</body></html>\n";
}

std::string yuan(std::int64_t fen) {
  char text[32];
  // Splits the amount into whole units and hundredths: 1205 gives 12 and 5, printed as ¥12.05. The
  // %02 keeps the zero. Expects a non-negative amount, because quotient and remainder would both
  // carry a minus sign.
  std::snprintf(text, sizeof text, "¥%lld.%02lld", static_cast<long long>(fen / 100), static_cast<long long>(fen % 100));
  return text;
}

// A status without a label comes back unchanged, so the result is still escaped by its callers.
std::string status_label(const std::string& status) {
  if (status == "paid") return "已到账";
  if (status == "pending") return "待支付";
  if (status == "closed") return "已关闭";
  return status;
}

}  // namespace

// Works in a single pass, so the & of an entity just written is not escaped again. Both kinds of
// quote are replaced, which lets the result stand inside a quoted attribute. Bytes of multi-byte
// UTF-8 characters match no case and pass through whole.
std::string html_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string qr_svg(const std::string& text, int size) {
  // Version 0 lets the library pick the smallest symbol that holds the text. The deleter frees the
  // code on the early return as well as at the end.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M),
                                                       &QRcode_free);
  if (!code) return {};
  int width = code->width;
  std::string cells;
  for (int y = 0; y < width; ++y) {
    for (int x = 0; x < width; ++x) {
      // Modules lie row by row, one byte each. The lowest bit is the colour, 1 for dark; the other
      // bits describe the module's role and must be masked off.
      if (code->data[y * width + x] & 1) {
        cells += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" width=\"1\" height=\"1\"/>";
      }
    }
  }
  // Leaves a quiet zone of four modules on each side, which scanners need to find the code. A
  // width of 21 gives "-4 -4 29 29"; `size` then scales that to pixels.
  std::string view = "-4 -4 " + std::to_string(width + 8) + " " + std::to_string(width + 8);
  return "<svg id=\"qr\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"" + view +
         "\" width=\"" + std::to_string(size) + "\" height=\"" + std::to_string(size) + "\" shape-rendering=\"crispEdges\" style=\"background:#fff\" fill=\"#000\">" +
         cells + "</svg>";
}

std::string home_page(const std::string& latest_version, bool translations) {
  const std::string what =
      translations
          ? "<p>在任何程序里选中英文句子，点一下旁边的小圆钮，Parsolet 就在浮动面板里讲清句子的结构："
            "从句、主语、谓语、宾语、补语、修饰成分和特殊句式，并附上中文译文和讲解。</p>"
          : "<p>在任何程序里选中英文句子，点一下旁边的小圆钮，Parsolet 就在浮动面板里讲清句子的结构："
            "从句、主语、谓语、宾语、补语、修饰成分和特殊句式，并附上讲解；单词和短语附有词典释义。</p>"
            "<p id=\"no-translator\">本服务没有配置翻译服务，句子暂无中文译文。句子译文需要服务的运营者接入一个"
            "翻译服务（OpenAI 兼容的对话接口或 LibreTranslate）：启动服务时加上 <code>--translator</code> 和 "
            "<code>--translator-url</code>，密钥写在配置文件的 <code>translator_key</code> 或环境变量 "
            "<code>PARSOLET_TRANSLATOR_KEY</code> 里，详见 README。</p>";
  return page("Parsolet",
              "<h1>Parsolet 英语句子语法分析</h1>" + what +
              "<h2>下载</h2><p>最新版本：" + html_escape(latest_version) + "</p>"
              "<h2>文档</h2><ul><li><a href=\"/parsolet/terms\">用户协议</a></li>"
              "<li><a href=\"/parsolet/privacy\">隐私政策</a></li></ul>");
}

std::string terms_page() {
  return page("Parsolet 用户协议",
              "<h1>Parsolet 用户协议</h1>"
              "<p>欢迎使用 Parsolet。使用本服务即表示您同意以下条款。</p>"
              "<h2>一、账号</h2><p>您以电子邮箱和一次性验证码登录；首次登录即创建账号。请妥善保管您的邮箱，"
              "通过您邮箱完成的登录视为您本人的操作。</p>"
              "<h2>二、积分与计费</h2><p>句子分析按句收取积分，费用依句子长度而定，分析前会先预估。"
              "分析失败的积分会自动退回。已经分析过的句子再次查看不再收费。积分可通过充值套餐购买，"
              "每一笔变动都记录在积分明细中。</p>"
              "<h2>三、充值</h2><p>订单在规定时间内未支付将自动关闭。已到账的积分不可提现。</p>"
              "<h2>四、合理使用</h2><p>请勿以自动化方式大量请求，或利用本服务从事违法活动。"
              "对于异常使用，我们可能限制请求频率。</p>"
              "<h2>五、免责</h2><p>语法分析由程序自动完成，仅供学习参考，不保证完全准确。</p>"
              "<h2>六、变更</h2><p>条款如有变更，将在本页公布，继续使用即视为接受变更后的条款。</p>");
}

std::string privacy_page(bool translations) {
  // This item joins the list of collected data only when a translator is set, as sentences leave
  // the service only then.
  const std::string translated =
      translations ? "<li>为给出中文译文，您提交分析的句子会发送给本服务接入的翻译服务，只发送句子本身。</li>" : "";
  return page("Parsolet 隐私政策",
              "<h1>Parsolet 隐私政策</h1>"
              "<h2>我们收集什么</h2><ul><li>电子邮箱：用于登录和识别账号。</li>"
              "<li>设备标识：一段不可逆的摘要，仅用于防止重复领取注册赠送。</li>"
              "<li>您提交分析的英文句子：用于完成分析；相同句子的分析结果会被保存，以便再次查看时免费返回。</li>" +
              translated +
              "<li>积分明细和充值订单：用于记账。</li></ul>"
              "<h2>我们不做什么</h2><p>我们不出售您的信息，也不用于广告。验证码和登录凭据只以不可逆摘要保存。</p>"
              "<h2>保存与删除</h2><p>账号数据在您使用期间保存。如需注销账号并删除数据，请发邮件联系我们。</p>"
              "<h2>本机数据</h2><p>桌面程序在本机保存分析缓存和登录凭据，您可以在设置中随时清除缓存。</p>");
}

std::string not_found_page() { return page("未找到", "<h1>未找到</h1><p>没有这个订单或页面。</p>"); }

std::string payment_page(const PaymentView& view) {
  // `data-status` carries the raw status for scripts and tests to read, while the visible text is
  // its label.
  std::string body = "<h1>Parsolet 充值</h1><p>" + html_escape(view.package_name) + " · " + yuan(view.amount_cents) +
                     "</p><p>订单号：<code>" + html_escape(view.out_trade_no) + "</code></p>"
                     "<p>状态：<strong id=\"status\" data-status=\"" + html_escape(view.status) + "\">" +
                     html_escape(status_label(view.status)) + "</strong></p>";
  // A paid or closed order shows no code, so nobody is invited to pay it again.
  if (view.status == "pending") {
    body += "<p>请用手机扫描二维码付款：</p>" + qr_svg(view.url, 240);
    if (view.can_simulate) {
      body += "<form method=\"post\" action=\"/parsolet/pay/" + html_escape(view.out_trade_no) +
              "\"><p>本机测试：</p><button id=\"pay\" type=\"submit\">模拟付款</button></form>";
    }
  }
  return page("Parsolet 充值", body);
}

// Picks one of three bodies: the status label once the order is no longer pending, the smaller
// code with a pay button when paying can be simulated, or the code alone.
std::string payment_frame(const PaymentView& view) {
  std::string body;
  if (view.status != "pending") {
    body = "<div id=\"status\" data-status=\"" + html_escape(view.status) +
           "\" style=\"display:flex;align-items:center;justify-content:center;height:200px;font-size:18px\">" +
           html_escape(status_label(view.status)) + "</div>";
  } else if (view.can_simulate) {
    // The 168-pixel code and the 28-pixel button take 196 of the frame's 200 pixels; the body
    // hides what overflows, so enlarging either would cut the button off.
    body = "<div style=\"text-align:center\">" + qr_svg(view.url, 168) + "<form method=\"post\" action=\"/parsolet/pay/" +
           html_escape(view.out_trade_no) + "/qr\" style=\"margin:0\"><button id=\"pay\" type=\"submit\" "
           "style=\"height:28px;font-size:13px;padding:0 12px\">模拟付款（本机）</button></form></div>";
  } else {
    body = qr_svg(view.url, 200);
  }
  return "<!doctype html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>支付宝收款码</title></head>"
         "<body style=\"margin:0;width:200px;height:200px;overflow:hidden;background:#fff;"
         "font-family:system-ui,sans-serif\">" + body + "</body></html>\n";
}

std::string outbox_html(const std::vector<OutboxLine>& lines) {
  std::string rows;
  for (const auto& line : lines) {
    // Rows keep the order of `lines`. The fields are escaped here because the wrapper inserts them
    // as they are.
    rows += "<tr><td>" + html_escape(line.sent_at) + "</td><td>" + html_escape(line.to) + "</td><td><code>" +
            html_escape(line.code) + "</code></td></tr>";
  }
  return page("Parsolet 发件箱", "<h1>发件箱</h1><p>本机开发用：登录验证码不发送邮件，而是列在这里。</p>"
                                 "<table><tr><th>时间</th><th>收件人</th><th>验证码</th></tr>" +
                                     rows + "</table>");
}

}  // namespace parsolet::service
