#include "app/library/intake/zip_unpack.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>

#include "app/library/intake/file_intake.hpp"
#include "base/text/utf8.hpp"
#include "base/try.hpp"
#include "core/archive/zip_reader.hpp"
#include "store/files/file_rules.hpp"
#include "store/sqlite/vfile_add_many.hpp"

namespace doskel::app {
namespace {

using core::archive::ZipReader;
using Path = std::vector<std::string>;

struct Collected {
  Path path;
  bool directory = false;
  std::uint64_t index = 0;
  std::size_t folder = 0;  // in the FolderTree: a directory's own, a file's holder
};

// No real archive nests this deep or holds this many folders; past them an
// archive only makes the library slow to list and to clean up.
constexpr std::size_t kMaxZipDepth = 64;
constexpr std::size_t kMaxZipFolders = 5000;

bool ignored_component(const std::string& part) { return part.starts_with('.') || part == "__MACOSX"; }

std::string joined(const Path& path) {
  std::string text;
  for (const auto& part : path) text += (text.empty() ? "" : "/") + part;
  return text;
}

// Entries that are unreadable, unsafe, hidden, links or resource forks are
// dropped here and count nowhere.
std::vector<Collected> collect_entries(const ZipReader& reader) {
  std::vector<Collected> entries;
  for (std::uint64_t i = 0; i < reader.entry_count(); ++i) {
    const auto entry = reader.entry(i);
    if (!entry || entry->has_nul || entry->symlink) continue;
    auto path = core::archive::zip_entry_path(entry->name);
    if (!path || path->empty() || std::ranges::any_of(*path, ignored_component)) continue;
    for (auto& part : *path) part = store::visible_entry_name(part);
    entries.push_back({std::move(*path), entry->directory, i});
  }
  return entries;
}

// One folder wrapping everything is the drop folder itself, not a second
// level of the same name.
void strip_common_top(std::vector<Collected>& entries) {
  if (entries.empty()) return;
  const std::string& top = entries.front().path.front();
  for (const auto& entry : entries)
    if ((entry.path.size() < 2 && !entry.directory) || entry.path.front() != top) return;
  for (auto& entry : entries) entry.path.erase(entry.path.begin());
  std::erase_if(entries, [](const Collected& entry) { return entry.path.empty(); });
}

// The archive's folders as a tree in which each folder is known by its
// parent and its name: planning costs one step per path component however
// deep the paths go, and the store is asked for each folder once, when
// something first needs it. Node 0 is the drop folder.
class FolderTree {
 public:
  explicit FolderTree(store::Store& store) : store_(store), nodes_(1) {}

  // Gives every entry its folder; refused whole, before anything is made,
  // when the archive nests too deep or holds too many folders.
  Result<void> plan(std::vector<Collected>& entries) {
    for (auto& entry : entries) {
      const std::size_t levels = entry.path.size() - (entry.directory ? 0 : 1);
      if (levels > kMaxZipDepth) return fail(std::string(kZipTooDeepText));
      std::size_t node = 0;
      for (std::size_t i = 0; i < levels; ++i) {
        const auto [found, added] = children_.try_emplace({node, entry.path[i]}, nodes_.size());
        if (added) {
          if (nodes_.size() > kMaxZipFolders) return fail(std::string(kZipTooManyFoldersText));
          nodes_.push_back({node, entry.path[i], std::nullopt});
        }
        node = found->second;
      }
      entry.folder = node;
    }
    return {};
  }

  void set_drop_folder(std::int64_t id) { nodes_[0].id = id; }

  // The node's folder, made (or found) with every parent still missing.
  Result<std::int64_t> ensure(std::size_t node) {
    std::vector<std::size_t> missing;
    for (std::size_t at = node; !nodes_[at].id; at = nodes_[at].parent) missing.push_back(at);
    for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
      auto& made_for = nodes_[*at];
      auto made = store_.vfolder_create(*nodes_[made_for.parent].id, made_for.name);
      if (!made) return fail(store_text(made.error()));
      made_for.id = made->first.id;
    }
    return *nodes_[node].id;
  }

 private:
  struct Node {
    std::size_t parent = 0;
    std::string name;
    std::optional<std::int64_t> id;
  };
  store::Store& store_;
  std::vector<Node> nodes_;
  std::map<std::pair<std::size_t, std::string>, std::size_t> children_;
};

// Files wait to be stored together; every outcome since the first of
// them waits too, so that the report and the progress keep the archive's
// order. A commit per small file costs more than the rest of its intake.
class BatchedOutcomes {
 public:
  BatchedOutcomes(store::Store& store, ImportReport& report, std::size_t total,
                  const ImportProgress& progress)
      : store_(store), report_(report), total_(total), progress_(progress) {}

  void skipped() { queue_.push_back({"", std::optional<bool>{}}); }
  void failed(std::string path, const Error& error) { queue_.push_back({std::move(path), fail_text(error)}); }
  void to_store(std::string path, store::VFileToAdd file) {
    waiting_bytes_ += file.data.size();
    waiting_.push_back(queue_.size());
    batch_.push_back(std::move(file));
    queue_.push_back({std::move(path), std::optional<bool>{}});
    if (batch_.size() >= kBatchFiles || waiting_bytes_ >= kBatchBytes) flush();
  }

  // Called when the next file is not ready yet: rather than wait for it,
  // stores what waits if that is enough to be worth a commit. Batches then
  // grow to what the storing side can take while the next is inflated.
  void flush_while_waiting() {
    if (batch_.size() >= kEarlyFiles || waiting_bytes_ >= kEarlyBytes) flush();
  }

  // Stores what waits and counts every outcome in order.
  void flush() {
    auto stored = store::vfile_add_many(store_, std::move(batch_));
    for (std::size_t i = 0; i < stored.size(); ++i) {
      auto& row = queue_[waiting_[i]].outcome;
      if (stored[i])
        row = std::optional<bool>(stored[i]->created);
      else
        row = fail_text(stored[i].error());
    }
    for (auto& [path, outcome] : queue_) {
      if (!outcome)
        report_.failed.push_back(path + ": " + outcome.error().message);
      else if (!*outcome)
        ++report_.skipped;
      else if (**outcome)
        ++report_.added;
      else
        ++report_.duplicates;
      if (progress_) progress_(++done_, total_);
    }
    queue_.clear();
    waiting_.clear();
    batch_.clear();
    waiting_bytes_ = 0;
  }

 private:
  // Enough to take the commits out of the cost, small enough that the
  // library is not held long and memory stays near one large file's.
  static constexpr std::size_t kBatchFiles = 1024;
  static constexpr std::size_t kBatchBytes = 16u << 20;
  static constexpr std::size_t kEarlyFiles = 64;
  static constexpr std::size_t kEarlyBytes = 4u << 20;

  struct Row {
    std::string path;
    Result<std::optional<bool>> outcome;  // stored anew, a duplicate, or none when skipped
  };

  static Result<std::optional<bool>> fail_text(const Error& error) { return fail(store_text(error)); }

  store::Store& store_;
  ImportReport& report_;
  std::size_t total_;
  const ImportProgress& progress_;
  std::size_t done_ = 0;
  std::vector<Row> queue_;
  std::vector<std::size_t> waiting_;
  std::vector<store::VFileToAdd> batch_;
  std::size_t waiting_bytes_ = 0;
};

// The drop's folder bears the incomplete mark for as long as this lives;
// only a drop the program's end cut short leaves it. A folder already
// bearing that name (a drop cut short before) leaves this one unmarked.
class IncompleteDropMark {
 public:
  IncompleteDropMark(store::Store& store, const store::VFolder& folder) : store_(store), folder_(folder) {
    const auto marked = store_.vfolder_rename(folder_.id, folder_.name + std::string(kIncompleteDropSuffix));
    marked_ = marked && *marked;
  }
  ~IncompleteDropMark() {
    if (marked_) (void)store_.vfolder_rename(folder_.id, folder_.name);
  }
  IncompleteDropMark(const IncompleteDropMark&) = delete;
  IncompleteDropMark& operator=(const IncompleteDropMark&) = delete;

 private:
  store::Store& store_;
  store::VFolder folder_;
  bool marked_ = false;
};

// One file entry as the unpacking thread leaves it for the storing one.
struct Unpacked {
  enum class Kind { Skipped, Failed, Ready };
  Kind kind = Kind::Skipped;
  // Failed: why, found before the file needed its folder.
  Error error;
  // Ready: the file to store, or why it cannot be; its folder is made
  // first, so that a folder the store would not make is the error named.
  Result<store::VFileToAdd> file;
};

// Entries inflated, checked and hashed on a thread of their own while the
// batch before them is written: the two cost about the same for large
// files, and inflating is a fifth of a small file's cost. The unpacking
// side waits while the files it is ahead by hold too much memory or are
// too many; the storing side takes them in the archive's order. What the
// unpacking thread throws is thrown again on the storing side.
class UnpackedQueue {
 public:
  // Waits until there is room for one more file; false when told to stop.
  bool wait_for_room(std::stop_token stop) {
    std::unique_lock held(lock_);
    return changed_.wait(held, stop, [&] { return bytes_ < kAheadBytes && items_.size() < kAheadFiles; });
  }

  void push(Unpacked item) {
    {
      std::lock_guard held(lock_);
      bytes_ += held_bytes(item);
      items_.push_back(std::move(item));
    }
    changed_.notify_all();
  }

  void fail(std::exception_ptr thrown) {
    {
      std::lock_guard held(lock_);
      thrown_ = std::move(thrown);
    }
    changed_.notify_all();
  }

  bool ready() {
    std::lock_guard held(lock_);
    return !items_.empty();
  }

  // The next file in the archive's order; the unpacking thread makes one
  // for each file entry unless it throws.
  Unpacked pop() {
    std::unique_lock held(lock_);
    changed_.wait(held, [&] { return !items_.empty() || thrown_; });
    if (items_.empty()) std::rethrow_exception(thrown_);
    Unpacked item = std::move(items_.front());
    items_.pop_front();
    bytes_ -= held_bytes(item);
    held.unlock();
    changed_.notify_all();
    return item;
  }

 private:
  // Enough to cover the batch being written, twice the bytes a batch may
  // gather; the queue holds at most this plus one file.
  static constexpr std::size_t kAheadBytes = 32u << 20;
  static constexpr std::size_t kAheadFiles = 1024;

  static std::size_t held_bytes(const Unpacked& item) {
    return item.kind == Unpacked::Kind::Ready && item.file ? item.file->data.size() : 0;
  }

  std::mutex lock_;
  std::condition_variable_any changed_;
  std::deque<Unpacked> items_;
  std::size_t bytes_ = 0;
  std::exception_ptr thrown_;
};

// Every file entry through the checks, in order, one Unpacked each: kinds
// the store refuses and files past the count are skipped, the archive's
// total is counted as entries are inflated, each read stops at the limit
// plus one byte whatever the entry declares.
void unpack_files(std::stop_token stop, const ZipReader& reader, const std::vector<Collected>& entries,
                  const ImportLimits& limits, UnpackedQueue& queue) {
  try {
    std::size_t handled = 0;
    std::uint64_t unpacked = 0;
    for (const auto& entry : entries) {
      if (entry.directory) continue;
      if (!queue.wait_for_room(stop)) return;
      const std::string& name = entry.path.back();
      // The bytes to prepare; none when the file was counted as skipped.
      auto read = [&]() -> Result<std::optional<IntakeFile>> {
        if (!store::check_upload_kind(name) || handled >= limits.max_files)
          return std::optional<IntakeFile>{};
        ++handled;
        // The total only grows: once past, no later entry is worth inflating.
        if (unpacked > limits.archive_bytes) return fail(std::string(kZipTooMuchText));
        // The reader's own words ("CRC error", "Invalid argument") name no
        // cause a person can act on; the entry is damaged either way.
        auto data = reader.open_entry(entry.index);
        if (!data) return fail(std::string(kZipEntryDamagedText));
        const auto details = reader.entry(entry.index);
        if (!details) return fail("The entry's record cannot be read.");
        if (auto size = store::check_file_size(details->declared_size, limits.file_bytes); !size)
          return std::unexpected(std::move(size.error()));
        auto bytes = data->read(limits.file_bytes + 1);
        if (!bytes) return fail(std::string(kZipEntryDamagedText));
        if (auto size = store::check_file_size(bytes->size(), limits.file_bytes); !size)
          return std::unexpected(std::move(size.error()));
        unpacked += bytes->size();
        if (unpacked > limits.archive_bytes) return fail(std::string(kZipTooMuchText));
        return IntakeFile{name, std::nullopt, std::move(*bytes), std::nullopt, details->modified};
      };
      auto file = read();
      Unpacked item;
      if (!file) {
        item.kind = Unpacked::Kind::Failed;
        item.error = std::move(file.error());
      } else if (*file) {
        item.kind = Unpacked::Kind::Ready;
        item.file = prepare_intake_file(limits.file_bytes, std::move(**file));
        if (item.file) item.file = store::with_hash(std::move(*item.file));
      }
      queue.push(std::move(item));
    }
  } catch (...) {
    queue.fail(std::current_exception());
  }
}

}  // namespace

std::string zip_folder_name(std::string_view dropped_name) {
  const auto slash = dropped_name.find_last_of("/\\");
  std::string_view last =
      trim_unicode_space(slash == std::string_view::npos ? dropped_name : dropped_name.substr(slash + 1));
  const auto dot = last.rfind('.');
  const std::string_view stem =
      trim_unicode_space(dot == std::string_view::npos ? last : last.substr(0, dot));
  return stem.empty() ? std::string("Unzipped") : store::visible_entry_name(stem);
}

Result<ImportReport> unzip_into_folder(store::Store& store, std::optional<std::int64_t> target,
                                       const std::string& folder_name, std::string_view archive,
                                       const ImportLimits& limits, const ImportProgress& progress) {
  // The reader takes no bytes at all for an archive without entries; a
  // drop of nothing is no archive, and gets no folder.
  if (archive.empty()) return fail(std::string(kNotAZipText));
  const auto reader = ZipReader::open_memory(archive);
  if (!reader) return fail(std::string(kNotAZipText));
  // An archive whose records cannot be checked against each other is
  // taken for damaged rather than trusted.
  const auto shared = reader->entries_share_data();
  if (!shared) return fail(std::string(kNotAZipText));
  if (*shared) return fail(std::string(kZipSharedDataText));
  auto entries = collect_entries(*reader);
  strip_common_top(entries);
  FolderTree folders(store);
  TRY_VOID(folders.plan(entries));

  auto made = store.vfolder_create(target, folder_name);
  if (!made) return fail(store_text(made.error()));
  ImportReport report;
  report.folder = made->first.id;
  folders.set_drop_folder(report.folder);
  const IncompleteDropMark mark(store, made->first);

  const std::size_t total_files =
      std::size_t(std::ranges::count_if(entries, [](const Collected& entry) { return !entry.directory; }));
  const store::FileBatchRun run(store);
  BatchedOutcomes outcomes(store, report, total_files, progress);
  UnpackedQueue ahead;
  // The reader is the unpacking thread's alone from here on. Declared last,
  // so that leaving early stops and joins it before what it reads goes.
  std::jthread unpacking(
      [&](std::stop_token stop) { unpack_files(std::move(stop), *reader, entries, limits, ahead); });
  for (const auto& entry : entries) {
    if (entry.directory) {
      auto folder = folders.ensure(entry.folder);
      if (!folder) {
        outcomes.flush();
        return std::unexpected(std::move(folder.error()));
      }
      continue;
    }
    if (!ahead.ready()) outcomes.flush_while_waiting();
    Unpacked next = ahead.pop();
    if (next.kind == Unpacked::Kind::Skipped) {
      outcomes.skipped();
      continue;
    }
    if (next.kind == Unpacked::Kind::Failed) {
      outcomes.failed(joined(entry.path), next.error);
      continue;
    }
    auto folder = folders.ensure(entry.folder);
    if (!folder) {
      outcomes.failed(joined(entry.path), folder.error());
    } else if (!next.file) {
      outcomes.failed(joined(entry.path), next.file.error());
    } else {
      next.file->file.folder_id = *folder;
      outcomes.to_store(joined(entry.path), std::move(*next.file));
    }
  }
  outcomes.flush();
  return report;
}

}  // namespace doskel::app
