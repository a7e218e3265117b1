// Many stored files added at once, as vfile_add adds each: the same
// duplicate check, the same errors, answered in order. A commit per small
// file is most of what storing it costs, so the local library writes them in
// one transaction; when that transaction fails, every file of the call
// answers its error and none is stored. Any other store adds them one by
// one. Not an operation slot of the store: it is vfile_add, batched.
#pragma once

#include <vector>

#include "base/error.hpp"
#include "store/store/store.hpp"

namespace doskel::store {

class SqliteStore;

struct VFileToAdd {
  NewVFile file;
  Bytes data;
  // The data's hash as the library keeps it when it was worked out ahead
  // (with_hash), else empty and worked out when the file is stored.
  std::string sha256;
};

std::vector<Result<VFileAdded>> vfile_add_many(Store& store, std::vector<VFileToAdd> files);

// The file with its hash worked out: for a caller that prepares files on
// one thread while another stores them, so that the storing thread does
// not pay for hashing too.
VFileToAdd with_hash(VFileToAdd file);

// For a long run of vfile_add_many calls. While it lives, the local library
// copies its write-ahead log into the database once the log reaches the
// size it may keep anyway (its journal size limit) rather than after nearly
// every batch, each copy costing two syncs; when it ends, the usual
// threshold is back and the log is copied at once, so the library is left
// as it would have been. Any other store: nothing.
class FileBatchRun {
 public:
  explicit FileBatchRun(Store& store);
  FileBatchRun(const FileBatchRun&) = delete;
  FileBatchRun& operator=(const FileBatchRun&) = delete;
  ~FileBatchRun();

 private:
  SqliteStore* local_ = nullptr;
  std::int64_t usual_pages_ = 0;
};

}  // namespace doskel::store
