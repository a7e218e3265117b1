/*
 * Checks that a page's placeholders become a reveal script only while the token store can be
 * opened with the vault's key. One test goes through three states in order: no store file, a file
 * saved and opened again, and the same file with the vault locked. The placeholder made in the
 * second state is what the later ones ask for, and each block holds the store lock for its own
 * scope.
 */
#include "app/privacy/store_placeholders.hpp"

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace doskel::app {
namespace {

namespace privacy = core::privacy;

store::SealKey vault_key() {
  store::SealKey key;
  key.fill(3);
  return key;
}

TEST(StorePlaceholders, PagesRevealStoredValuesAfterARestartAndNeverCreateTheFile) {
  testing::TempDir dir;
  const auto path = dir / privacy::kPrivacyStoreFile;
  VaultState vault;
  vault_set_key(vault, vault_key());
  StorePlaceholders placeholders(vault, path);

  {
    auto slot = privacy::lock_privacy_store();
    EXPECT_FALSE(core::build_reveal_script("<p>[name-0123abcd]</p>", &placeholders, "R"));
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  std::string ana;
  {
    auto slot = privacy::lock_privacy_store();
    privacy::privacy_store_set_path(slot.slot(), path);
    ASSERT_TRUE(placeholders.open());
    ana = privacy::privacy_make_placeholder(*slot->store, privacy::PrivacyKind::Name, "Ana");
    ASSERT_TRUE(privacy::privacy_save_tokens(*slot->store));
    // As after a restart: the store is opened again from the file.
    privacy::privacy_store_set_path(slot.slot(), {});
  }
  {
    auto slot = privacy::lock_privacy_store();
    const auto script = core::build_reveal_script("<p>" + ana + "</p>", &placeholders, "R");
    ASSERT_TRUE(script);
    EXPECT_NE(script->find("\"" + ana + "\":\"Ana\""), std::string::npos) << *script;
    // Clearing the path again makes the last block start without an open store, so the missing key
    // decides the answer.
    privacy::privacy_store_set_path(slot.slot(), {});
  }
  // With the vault locked the page keeps its placeholders.
  vault_set_key(vault, std::nullopt);
  {
    auto slot = privacy::lock_privacy_store();
    EXPECT_FALSE(core::build_reveal_script("<p>" + ana + "</p>", &placeholders, "R"));
    privacy::privacy_store_set_path(slot.slot(), {});
  }
}

}  // namespace
}  // namespace doskel::app
