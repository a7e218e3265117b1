// Running a command's store and file work on the blocking pool: the body
// defers its reply and the job answers it, so no worker waits on SQLite or
// the disk meanwhile. A job that throws answers its failure's text.
#pragma once

#include <exception>
#include <utility>

#include "app/dispatch/dispatcher.hpp"
#include "app/runtime/runtime.hpp"
#include "app/state/app_state.hpp"
#include "base/error.hpp"

namespace doskel::app {

// The library of the running program, or the person's text when there is none.
inline Result<store::StorePtr> library_store(AppState& state) {
  if (!state.store) return fail("The library is not available.");
  return state.store;
}

// `work(store)` answers a CommandResult.
template <typename Work>
CommandResult answer_on_blocking_pool(CommandContext& ctx, Work work) {
  auto store = library_store(ctx.state);
  if (!store) return std::unexpected(std::move(store.error()));
  auto reply = ctx.defer();
  ctx.runtime.post_blocking([reply, store = std::move(*store), work = std::move(work)]() mutable {
    try {
      answer(*reply, work(*store));
    } catch (const std::exception& failure) {
      reply->reject_text(failure.what());
    }
  });
  return nullptr;
}

// `work()` answers a CommandResult; for work that needs no library.
template <typename Work>
CommandResult answer_on_blocking_pool_without_store(CommandContext& ctx, Work work) {
  auto reply = ctx.defer();
  ctx.runtime.post_blocking([reply, work = std::move(work)]() mutable {
    try {
      answer(*reply, work());
    } catch (const std::exception& failure) {
      reply->reject_text(failure.what());
    }
  });
  return nullptr;
}

}  // namespace doskel::app
