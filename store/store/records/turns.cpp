/*
 * Both turn records go through the generic record reader and writer, which work from the Shape
 * tables in the header.
 */
#include "store/store/records/turns.hpp"

#include "store/store/records/record_json.hpp"

namespace doskel::store {

Result<TurnUsage> read_turn_usage(const ojson& v) { return read_record<TurnUsage>(v); }
Result<TurnRecord> read_turn_record(const ojson& v) { return read_record<TurnRecord>(v); }

ojson to_json(const TurnUsage& v) { return write_record(v); }
ojson to_json(const TurnRecord& v) { return write_record(v); }

}  // namespace doskel::store
