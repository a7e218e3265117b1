#include "app/state/privacy/store_placeholders.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "core/privacy/privacy_slot.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {

namespace privacy = core::privacy;

store::SealKey vault_key() {
  store::SealKey key;
  key.fill(3);
  return key;
}

// The slot is process-wide: point it elsewhere so the next test opens its
// own file again, as after a restart.
void forget_open_store() {
  auto slot = privacy::lock_privacy_store();
  privacy::privacy_store_set_path(slot.slot(), {});
}

TEST(StorePlaceholders, PagesRevealStoredValuesAfterARestartAndNeverCreateTheFile) {
  doskel::testing::TempDir dir;
  const auto path = dir / privacy::kPrivacyStoreFile;
  VaultState vault;
  vault_set_key(vault, vault_key());
  StorePlaceholders placeholders(vault, path);

  EXPECT_FALSE(core::build_reveal_script("<p>[name-0123abcd]</p>", &placeholders, "R"));
  EXPECT_FALSE(std::filesystem::exists(path));

  std::string ana;
  {
    ASSERT_TRUE(placeholders.open());
    auto slot = privacy::lock_privacy_store();
    ana = privacy::privacy_make_placeholder(*slot->store, privacy::PrivacyKind::Name, "Ana");
    ASSERT_TRUE(privacy::privacy_save_tokens(*slot->store));
  }
  forget_open_store();

  const auto script = core::build_reveal_script("<p>" + ana + "</p>", &placeholders, "R");
  ASSERT_TRUE(script);
  EXPECT_NE(script->find("\"" + ana + "\":\"Ana\""), std::string::npos) << *script;
  forget_open_store();

  // With the vault locked the page keeps its placeholders.
  vault_set_key(vault, std::nullopt);
  EXPECT_FALSE(core::build_reveal_script("<p>" + ana + "</p>", &placeholders, "R"));
  forget_open_store();
}

// Start-up makes the lookup while a turn or a page may already hold the
// store; making it must not wait for the store's lock, and a caller that
// holds no privacy lock of its own can use it from any thread.
TEST(StorePlaceholders, IsMadeAndUsedWithoutTheCallerHoldingTheStore) {
  doskel::testing::TempDir dir;
  VaultState vault;
  vault_set_key(vault, vault_key());

  auto held = privacy::lock_privacy_store();
  auto made = std::async(std::launch::async, [&] {
    return std::make_shared<StorePlaceholders>(vault, dir / privacy::kPrivacyStoreFile);
  });
  const bool made_at_once = made.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  { auto released = std::move(held); }
  ASSERT_TRUE(made_at_once) << "making the lookup waited for the privacy store's lock";

  auto placeholders = made.get();
  auto used = std::async(std::launch::async, [&] {
    return core::build_reveal_script("<p>[name-0123abcd]</p>", placeholders.get(), "R");
  });
  ASSERT_EQ(used.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the lookup waited for a lock nobody else holds";
  EXPECT_FALSE(used.get());
  forget_open_store();
}

}  // namespace
}  // namespace doskel::app
