#include "core/pages/export_page.hpp"

#include <nlohmann/json.hpp>

#include "base/text/base64.hpp"
#include "core/soundfont/builtin_soundfont.hpp"
#include "core/widget/page_head.hpp"

namespace doskel::core {
namespace {

// A JSON string that can stand inside a script element: no "<" survives to
// end the element or open a comment early.
std::string script_string(std::string_view text) {
  const std::string dumped =
      nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(dumped.size());
  for (const char c : dumped) {
    if (c == '<')
      out += "\\u003c";
    else
      out.push_back(c);
  }
  return out;
}

// An exported page has no "widget" scheme and must not depend on a public
// CDN for code: the synthesiser and its worklet travel inside the page and
// are handed to the helper as blob addresses through the SoundFont record.
std::string synth_carrier(const ExportPageParts& parts) {
  if (parts.synth_module.empty() || parts.synth_worklet.empty()) return {};
  return "<script>(function(s,b){s.module=b(" + script_string(parts.synth_module) + ");s.worklet=b(" +
         script_string(parts.synth_worklet) +
         ")})(window.__qemoSoundfont,function(t){return URL.createObjectURL(new "
         "Blob([t],{type:\"text/javascript\"}))})</script>";
}

}  // namespace

std::string export_soundfont_record() {
  const soundfonts::Entry& entry = builtin_soundfont_entry();
  const auto optional_text = [](const std::optional<std::string>& text) -> nlohmann::json {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
  };
  // nlohmann's object keeps its keys sorted, which is the order wanted here.
  const nlohmann::json record = {
      {"url", "data:application/octet-stream;base64," + encode_base64(builtin_soundfont())},
      {"name", entry.name},
      {"author", entry.author},
      {"license", entry.license},
      {"license_url", optional_text(entry.license_url)},
      {"homepage", optional_text(entry.homepage)},
  };
  return record.dump();
}

std::string build_export_page(std::string_view html, const ExportPageParts& parts) {
  std::string head =
      R"(<meta charset="utf-8"><meta name="viewport" content="width=device-width,initial-scale=1"><style>)";
  head += parts.theme_tokens;
  head += parts.block_styles;
  head += "\nhtml{background:var(--qemo-bg)}</style>";
  if (html.find("qemo.synth") != std::string_view::npos) {
    head += "<script>window.__qemoSoundfont=" + export_soundfont_record() + "</script>";
    head += synth_carrier(parts);
  }
  head += "<script>";
  head += parts.helper_script;
  head += "</script>";
  if (is_openui_page(html)) {
    head += "<script>";
    head += parts.openui_bundle;
    head += "</script>";
  }
  return insert_page_head(html, head);
}

}  // namespace doskel::core
