/*
 * Keeps one observer per thread, which a scope swaps in and its destructor puts back, so nested
 * scopes must end in reverse order on the same thread.
 */
#include "store/store/transfer_progress.hpp"

#include <utility>

namespace doskel::store {

namespace {
thread_local TransferProgress current_progress;
}  // namespace

ScopedTransferProgress::ScopedTransferProgress(TransferProgress progress)
    : previous_(std::exchange(current_progress, std::move(progress))) {}

ScopedTransferProgress::~ScopedTransferProgress() { current_progress = std::move(previous_); }

void report_transfer_progress(std::uint64_t done, std::uint64_t total) {
  if (current_progress) current_progress(done, total);
}

}  // namespace doskel::store
