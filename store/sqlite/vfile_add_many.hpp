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

struct VFileToAdd {
  NewVFile file;
  Bytes data;
};

std::vector<Result<VFileAdded>> vfile_add_many(Store& store, std::vector<VFileToAdd> files);

}  // namespace doskel::store
