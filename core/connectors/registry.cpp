#include "core/connectors/registry.hpp"

#include "core/connectors/built_in_connectors.hpp"

#include <mutex>
#include <shared_mutex>

namespace doskel::core::connectors {
namespace {

struct LoadedList {
  std::shared_mutex mutex;
  std::vector<ConnectorRef> connectors;
  // Every connector ever loaded, so none dies while a caller still holds a
  // plain reference to it.
  std::vector<ConnectorRef> kept;
};

LoadedList& loaded_list() {
  static LoadedList list;
  return list;
}

}  // namespace

std::vector<ConnectorRef> all_connectors() {
  std::vector<ConnectorRef> all = built_in_connector_list();
  LoadedList& loaded = loaded_list();
  std::shared_lock lock(loaded.mutex);
  all.insert(all.end(), loaded.connectors.begin(), loaded.connectors.end());
  return all;
}

namespace {

ConnectorRef first_with_id(std::vector<ConnectorRef> connectors, std::string_view id) {
  for (ConnectorRef& connector : connectors)
    if (connector && connector->connector_id() == id) return std::move(connector);
  return nullptr;
}

}  // namespace

ConnectorRef find_connector(std::string_view id) { return first_with_id(all_connectors(), id); }

ConnectorRef find_connector(const ConnectorRegistry& registry, std::string_view id) {
  return first_with_id(registry.all_connectors(), id);
}

std::vector<ConnectorRef> sql_connectors() {
  std::vector<ConnectorRef> sql;
  for (ConnectorRef& connector : all_connectors())
    if (connector && is_sql_connector(*connector)) sql.push_back(std::move(connector));
  return sql;
}

SqlClient sql_client_of(std::string_view id) {
  const ConnectorRef connector = find_connector(id);
  return connector ? connector->capabilities().sql_client : SqlClient::None;
}

void replace_loaded_connectors(std::vector<ConnectorRef> connectors) {
  LoadedList& loaded = loaded_list();
  std::unique_lock lock(loaded.mutex);
  loaded.kept.insert(loaded.kept.end(), connectors.begin(), connectors.end());
  loaded.connectors = std::move(connectors);
}

}  // namespace doskel::core::connectors
