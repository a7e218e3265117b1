// The chat-model services the system can talk to and what is known about
// each before a request is built: id, label, default address and model, key
// variable, and the context window a model is taken to have. Pure lookups
// over the settings' `providers` table; any thread may call them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace doskel::core::llm {

class Provider {
 public:
  enum class Kind : std::uint8_t { Anthropic, OpenAi, OpenCodeGo, Mistral, OpenRouter, Local, Custom };

  constexpr Provider(Kind kind = Kind::Anthropic) : kind_(kind) {}
  Kind kind() const { return kind_; }
  // The whole id of a custom provider ("custom" or "custom:<name>"); the
  // fixed id otherwise. Custom ids are interned, so this stays valid for the
  // life of the process.
  std::string_view id() const;
  bool operator==(const Provider& other) const;

 private:
  friend std::optional<Provider> parse_provider(std::string_view text);
  Kind kind_;
  const std::string* custom_id_ = nullptr;
};

// One entry of the settings' `providers` table, keyed by provider id.
struct ProviderSettings {
  std::optional<std::string> name;
  std::optional<std::string> base_url;
  std::optional<std::string> model;
  std::optional<std::uint64_t> max_steps;
  std::map<std::string, std::uint64_t> context_windows;  // by model id; empty when none saved
  bool operator==(const ProviderSettings&) const = default;
};

using ProviderSettingsMap = std::map<std::string, ProviderSettings>;

std::optional<Provider> parse_provider(std::string_view text);
// The built-in providers, in the order they are listed to the person.
std::vector<Provider> builtin_providers();
std::string_view provider_id(const Provider& provider);
// The variant name, with a custom provider's id quoted in parentheses.
std::string provider_debug_name(const Provider& provider);
std::string provider_label(const ProviderSettingsMap& settings, const Provider& provider);
std::string provider_base_url(const ProviderSettingsMap& settings, const Provider& provider);
std::optional<std::string> resolve_provider_model(const ProviderSettingsMap& settings,
                                                  const Provider& provider);
ProviderSettings find_provider_settings(const ProviderSettingsMap& settings, const Provider& provider);
std::uint64_t lookup_model_context_window(const ProviderSettingsMap& settings, const Provider& provider,
                                          std::string_view model);
std::uint64_t guess_context_window(const Provider& provider, std::string_view model);

// The environment variable holding the provider's key; empty for Local and
// custom providers.
std::string_view provider_key_variable(const Provider& provider);
// Whether a call to the provider needs a key at all.
bool provider_requires_key(const Provider& provider);

// The public addresses of the hosted providers. They are settings of this
// build rather than facts of the format: tests and packagers may point them
// elsewhere before the first call.
struct ProviderHosts {
  std::string anthropic = "https://api.anthropic.com";
  std::string openai = "https://api.openai.com";
  std::string opencode = "https://opencode.ai";
  std::string mistral = "https://api.mistral.ai";
  std::string openrouter = "https://openrouter.ai";
};
ProviderHosts provider_hosts();
void set_provider_hosts(ProviderHosts hosts);

}  // namespace doskel::core::llm
