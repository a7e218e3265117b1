#include "store/store/records/versions.hpp"

#include "store/store/records/record_json.hpp"

namespace doskel::store {

Result<VersionSummary> read_version_summary(const ojson& v) { return read_record<VersionSummary>(v); }
Result<VersionList> read_version_list(const ojson& v) { return read_record<VersionList>(v); }
Result<Line> read_line(const ojson& v) { return read_record<Line>(v); }
Result<VersionDiff> read_version_diff(const ojson& v) { return read_record<VersionDiff>(v); }
Result<DeleteOutcome> read_delete_outcome(const ojson& v) { return read_record<DeleteOutcome>(v); }
Result<DeletedItem> read_deleted_item(const ojson& v) { return read_record<DeletedItem>(v); }

ojson to_json(const VersionSummary& v) { return write_record(v); }
ojson to_json(const VersionList& v) { return write_record(v); }
ojson to_json(const Line& v) { return write_record(v); }
ojson to_json(const VersionDiff& v) { return write_record(v); }
ojson to_json(const DeleteOutcome& v) { return write_record(v); }
ojson to_json(const DeletedItem& v) { return write_record(v); }

}  // namespace doskel::store
