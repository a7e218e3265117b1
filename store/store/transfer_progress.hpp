// Progress of a library replacement, for the person watching a large one.
// The store's interface stays as it is: the command that runs the
// replacement installs an observer on its own thread for the length of the
// call, and the local store reports each step of its page copy to it. A
// store that copies no pages (the account server's) reports nothing.
#pragma once

#include <cstdint>
#include <functional>

namespace doskel::store {

// (pages copied so far, pages in all) after each step of the copy.
using TransferProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Installs `progress` on the calling thread until it is dropped; the one
// it replaced comes back then.
class ScopedTransferProgress {
 public:
  explicit ScopedTransferProgress(TransferProgress progress);
  ~ScopedTransferProgress();
  ScopedTransferProgress(const ScopedTransferProgress&) = delete;
  ScopedTransferProgress& operator=(const ScopedTransferProgress&) = delete;

 private:
  TransferProgress previous_;
};

// Tells the calling thread's observer, when there is one.
void report_transfer_progress(std::uint64_t done, std::uint64_t total);

}  // namespace doskel::store
