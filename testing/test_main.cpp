// Every test runs without the keychain (with a fixed vault key), error uploads or update checks,
// whoever starts it, and never in the person's own data directory.
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  setenv("BRISEL_NO_KEYCHAIN", "1", 1);
  // A fixed device key in place of the keychain; tests of a vault without a
  // key unset it.
  setenv("BRISEL_VAULT_KEY", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=", 1);
  setenv("BRISEL_NO_ERROR_REPORTS", "1", 1);
  setenv("BRISEL_NO_UPDATE_CHECK", "1", 1);
  unsetenv("BRISEL_HOME");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
