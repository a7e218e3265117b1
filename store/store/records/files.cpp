#include "store/store/records/files.hpp"

#include "store/store/records/record_json.hpp"

namespace doskel::store {

Result<VFile> read_vfile(const ojson& v) { return read_record<VFile>(v); }
Result<VFilePage> read_vfile_page(const ojson& v) { return read_record<VFilePage>(v); }
Result<VFolder> read_vfolder(const ojson& v) { return read_record<VFolder>(v); }
Result<Folder> read_folder(const ojson& v) { return read_record<Folder>(v); }
Result<VFileAdded> read_vfile_added(const ojson& v) { return read_record<VFileAdded>(v); }
Result<NewVFile> read_new_vfile(const ojson& v) { return read_record<NewVFile>(v); }
Result<VFileQuery> read_vfile_query(const ojson& v) { return read_record<VFileQuery>(v); }

ojson to_json(const VFile& v) { return write_record(v); }
ojson to_json(const VFilePage& v) { return write_record(v); }
ojson to_json(const VFolder& v) { return write_record(v); }
ojson to_json(const Folder& v) { return write_record(v); }
ojson to_json(const VFileAdded& v) { return write_record(v); }
ojson to_json(const NewVFile& v) { return write_record(v); }
ojson to_json(const VFileQuery& v) { return write_record(v); }

}  // namespace doskel::store
