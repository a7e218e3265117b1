#include "core/prompts/builtin_blocks.hpp"

#include <array>
#include <string>

#include "embedded/prompt_texts.hpp"
#include "core/prompts/prompt_block.hpp"

namespace doskel::core::prompts {
namespace {

constexpr std::array<std::string_view, 55> kBlockIds = {
    "asking-questions",
    "asking-questions-original",
    "building-the-interface",
    "building-the-interface-original",
    "calculators-and-converters",
    "charts-and-dashboards",
    "chat",
    "citations",
    "connectors",
    "connectors-original",
    "databases",
    "databases-original",
    "design-systems",
    "design-systems-original",
    "doskel-bridge",
    "doskel-bridge-original",
    "email",
    "email-original",
    "fixing-errors",
    "fixing-errors-original",
    "fixing-reported-errors",
    "fixing-reported-errors-original",
    "games",
    "how-to-respond",
    "how-to-respond-original",
    "intro",
    "invites",
    "learning-and-the-real-world",
    "microphone-and-camera",
    "more-than-one-window",
    "multiple-windows",
    "music-and-audio",
    "openui",
    "powerpoint",
    "powerpoint-original",
    "presentations",
    "presentations-original",
    "separate-windows",
    "separate-windows-original",
    "shared-folders",
    "shared-folders-original",
    "shared-page-data",
    "shared-page-data-original",
    "speech",
    "stored-files",
    "stored-files-original",
    "the-ui-kit",
    "the-ui-kit-original",
    "themes",
    "themes-original",
    "web-news-and-video",
    "windows",
    "windows-original",
    "your-tools",
    "your-tools-original",
};

constexpr std::string_view kBlockExtension = ".md";

}  // namespace

std::span<const std::string_view> builtin_block_ids() { return kBlockIds; }

std::optional<std::string_view> find_block_text(std::string_view id) {
  for (const auto& file : embedded::embedded_texts()) {
    const std::string_view name = file.name;
    if (name.size() == id.size() + kBlockExtension.size() && name.starts_with(id) &&
        name.ends_with(kBlockExtension))
      return file.text;
  }
  return std::nullopt;
}

bool is_how_to_respond_title(std::string_view title) {
  const auto text = find_block_text("how-to-respond");
  if (!text) return false;
  const auto block = parse_prompt_block(*text);
  return block && block->title == title;
}

}  // namespace doskel::core::prompts
