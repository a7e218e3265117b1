#include "state/llm_providers.hpp"

#include "llm/provider.hpp"
#include "llm/provider_keys.hpp"

namespace doskel::app {
namespace {

namespace llm = core::llm;

llm::ProviderSettingsMap to_llm(const ProviderTable& table) {
  llm::ProviderSettingsMap out;
  for (const auto& [id, entry] : table) {
    out.emplace(id, llm::ProviderSettings{entry.name, entry.base_url, entry.model, entry.max_steps,
                                          entry.context_windows});
  }
  return out;
}

class LlmProviders final : public ModelProviders {
 public:
  std::optional<ProviderRef> parse_provider(std::string_view id) const override {
    const auto provider = llm::parse_provider(id);
    if (!provider) return std::nullopt;
    return ref(*provider);
  }
  std::string provider_base_url(const ProviderTable& table, const ProviderRef& provider) const override {
    const auto p = llm::parse_provider(provider.id);
    return p ? llm::provider_base_url(to_llm(table), *p) : std::string();
  }
  std::string provider_label(const ProviderTable& table, const ProviderRef& provider) const override {
    const auto p = llm::parse_provider(provider.id);
    return p ? llm::provider_label(to_llm(table), *p) : provider.id;
  }
  std::optional<std::string> resolve_provider_model(const ProviderTable& table,
                                                    const ProviderRef& provider) const override {
    const auto p = llm::parse_provider(provider.id);
    return p ? llm::resolve_provider_model(to_llm(table), *p) : std::nullopt;
  }
  std::uint64_t lookup_model_context_window(const ProviderTable& table, const ProviderRef& provider,
                                            std::string_view model) const override {
    const auto p = llm::parse_provider(provider.id);
    return p ? llm::lookup_model_context_window(to_llm(table), *p, model) : 0;
  }
  std::optional<std::string> provider_api_key(const ProviderRef& provider) const override {
    const auto p = llm::parse_provider(provider.id);
    return p ? llm::provider_api_key(*p) : std::nullopt;
  }

 private:
  static ProviderRef ref(const llm::Provider& provider) {
    return ProviderRef{std::string(provider.id()), llm::provider_requires_key(provider),
                       provider.kind() == llm::Provider::Kind::OpenCodeGo};
  }
};

}  // namespace

std::shared_ptr<ModelProviders> make_model_providers() { return std::make_shared<LlmProviders>(); }

}  // namespace doskel::app
