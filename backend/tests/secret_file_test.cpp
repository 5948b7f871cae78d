// The token secret beside the data file: created whole and owner-only, read back the same,
// and a clear refusal to start on an empty or damaged file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "auth/secret_file.hpp"

namespace kelto {
namespace {
namespace fs = std::filesystem;

// SetUp gives each test an empty folder and sets file_ to the path that secret_file_for derives
// from a database path in it; the tests then call load_or_create_secret on a missing or
// hand-written file, and TearDown deletes the folder.
class SecretFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kelto-secret-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A killed run with the same process id may have left this folder behind, and an old secret in
    // it would be read instead of created.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    file_ = secret_file_for(dir_ / "kelto.db");
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The temporary stream closes at the end of the statement, so the content is written out before
  // the next load.
  void write(const std::string& content) { std::ofstream(file_, std::ios::binary) << content; }

  fs::path dir_;
  fs::path file_;
};

TEST_F(SecretFile, CreatedWholeOwnerOnlyAndReadBackTheSame) {
  std::string secret = load_or_create_secret(file_);
  EXPECT_GE(secret.size(), 32u);
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(load_or_create_secret(file_), secret);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++files;
  EXPECT_EQ(files, 1u) << "no temporary file is left beside the secret";
}

TEST_F(SecretFile, EmptyOrDamagedFileIsAClearStartError) {
  // The 40 NULs and the 41 characters with a space inside would pass a check for 32 bytes alone,
  // so they test the content.
  const std::string cases[] = {"", "\n", "short\n", std::string(40, '\0'),
                               std::string(20, 'a') + " " + std::string(20, 'b')};
  for (const auto& content : cases) {
    write(content);
    try {
      load_or_create_secret(file_);
      ADD_FAILURE() << "accepted a secret file of " << content.size() << " bytes";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(file_.string()), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("empty or damaged"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace kelto
