// The store's record readers: the input's first byte picks a record type and
// the rest is its JSON text. A record the reader accepts is written back and
// read again to the same JSON.
#include <tuple>

#include "store/store/records/account.hpp"
#include "store/store/records/apps.hpp"
#include "store/store/records/connectors.hpp"
#include "store/store/records/files.hpp"
#include "store/store/records/prompts.hpp"
#include "store/store/records/record_json.hpp"
#include "store/store/records/turns.hpp"
#include "store/store/records/versions.hpp"
#include "store/store/records/windows.hpp"
#include "support/fuzz_input.hpp"

namespace store = doskel::store;

namespace {

using Records =
    std::tuple<store::TurnUsage, store::TurnRecord, store::VFile, store::VFilePage, store::VFolder,
               store::Folder, store::VFileAdded, store::NewVFile, store::VFileQuery, store::AppSummary,
               store::AppsQuery, store::AppsPage, store::AppInfo, store::AppSource, store::Window,
               store::Windows, store::CachedApp, store::VersionSummary, store::VersionList, store::Line,
               store::VersionDiff, store::DeleteOutcome, store::DeletedItem, store::ConnectorValue,
               store::ConnectorState, store::PromptCost, store::PromptThread, store::AuthUser, store::Release,
               store::Releases, store::Health, store::SignInStart, store::Session, store::ModelLoginRecord,
               store::ClarifierLoginRecord, store::PublicApp, store::PublicPage, store::AppRating,
               store::TermsState, store::InboxItem, store::SiteSpace, store::SitePage, store::SiteInfo,
               store::WireError, store::SignInPoll, store::InboxApp, store::RpcAnswer>;

// The records with a reader of their own are only read.
template <class R>
  requires requires { store::Shape<R>::read; }
void round_trip(const store::ojson& value) {
  R record{};
  (void)store::read_value(value, record);
}

template <class R>
void round_trip(const store::ojson& value) {
  const auto record = store::read_record<R>(value);
  if (!record) {
    FUZZ_CHECK(!record.error().message.empty());
    return;
  }
  const store::ojson written = store::write_record(*record);
  const auto again = store::read_record<R>(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(store::write_record(*again) == written);
}

template <std::size_t... I>
void round_trip_nth(std::size_t n, const store::ojson& value, std::index_sequence<I...>) {
  ((n == I ? round_trip<std::tuple_element_t<I, Records>>(value) : void()), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = doskel::fuzz::as_text(data, size);
  if (input.empty()) return 0;
  const std::size_t pick = static_cast<unsigned char>(input.front()) % std::tuple_size_v<Records>;
  input.remove_prefix(1);
  const auto value = store::parse_without_duplicate_keys(input);
  if (!value) return 0;
  round_trip_nth(pick, *value, std::make_index_sequence<std::tuple_size_v<Records>>());
  return 0;
}
