#include "store/store/records/connectors.hpp"

#include "store/store/records/record_json.hpp"

namespace doskel::store {

Result<ConnectorValue> read_connector_value(const ojson& v) { return read_record<ConnectorValue>(v); }
Result<ConnectorState> read_connector_state(const ojson& v) { return read_record<ConnectorState>(v); }

ojson to_json(const ConnectorValue& v) { return write_record(v); }
ojson to_json(const ConnectorState& v) { return write_record(v); }

}  // namespace doskel::store
