#include "core/web/web_page_card.hpp"

#include <nlohmann/json.hpp>

#include "core/text/html_escape.hpp"
#include "core/web/web_address.hpp"

namespace doskel::core {
namespace {

// A JSON string literal that cannot close the script element it stands in.
std::string script_string(std::string_view address) {
  std::string json;
  try {
    json = nlohmann::json(std::string(address)).dump();
  } catch (const nlohmann::json::exception&) {
    return "\"\"";
  }
  std::string out;
  for (std::size_t i = 0; i < json.size(); ++i) {
    if (json[i] == '<' && i + 1 < json.size() && json[i + 1] == '/') {
      out += "<\\/";
      ++i;
    } else {
      out += json[i];
    }
  }
  return out;
}

}  // namespace

std::string web_page_label(std::string_view address) {
  std::string host = web_address_host(address);
  while (host.starts_with("www.")) host.erase(0, 4);
  return host.empty() ? "Web page" : host;
}

std::string web_page_card_html(std::string_view label, std::string_view address) {
  const std::string title = escape_html(label);
  return "<!doctype html>\n<html><head><title>" + title +
         "</"
         "title><style>.card{text-align:center;display:flex;flex-direction:column;gap:12px;align-items:"
         "center}"
         ".host{font-size:24px;font-weight:600} "
         ".url{color:var(--qemo-muted);font-size:14px;word-break:break-all}button{padding:10px "
         "20px;border:0;border-radius:var(--qemo-radius);background:var(--qemo-accent);color:var(--qemo-"
         "accent-fg);"
         "cursor:pointer}</style></head><body><div class=\"card\"><div class=\"host\">" +
         title + "</div><div class=\"url\">" + escape_html(address) +
         "</div><button id=\"open\">Open page</button></div><script>const url = " + script_string(address) +
         ";const go = () => doskel.browse(url).catch(() => {});document.getElementById(\"open\").onclick = "
         "go; "
         "go();</script></body></html>\n";
}

std::string web_link_page_html(std::string_view label, std::string_view address) {
  const std::string title = escape_html(label);
  const std::string link = escape_html(address);
  return "<!doctype html>\n<html><head><title>" + title +
         "</title></head><body><div style=\"text-align:center;display:flex;flex-direction:column;gap:12px;"
         "align-items:center\"><div style=\"font-size:24px;font-weight:600\">" +
         title + "</div><a href=\"" + link + "\" style=\"color:var(--qemo-accent);word-break:break-all\">" +
         link + "</a></div></body></html>\n";
}

}  // namespace doskel::core
