// Test-only: points XDG_DATA_HOME at a fresh temporary folder before the
// first test runs, so that tests trash into a Trash of their own and never
// the user's. The platform reads the variable once per process, hence the
// whole test binary shares this one folder; tests find it with
// homeTrashFolder() and check it with isTestTrash().
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace tovrin::testing_trash {

inline const char* const kDataHomePrefix = "tovrin-datahome-";

// Where the Trash tests put their files: GLib trashes a file into the
// home's Trash only on the home's own file system, and refuses the
// "system internal" /tmp when it is a mount of its own (a tmpfs, as on
// Debian 13). /var/tmp lies on the disk beside the home on such systems.
inline std::filesystem::path testFilesFolder() { return "/var/tmp"; }

class DataHomeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pattern = (testFilesFolder() / (std::string(kDataHomePrefix) + "XXXXXX")).string();
    if (mkdtemp(pattern.data())) {
      dir_ = pattern;
      setenv("XDG_DATA_HOME", pattern.c_str(), 1);
    }
  }
  void TearDown() override {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

 private:
  std::filesystem::path dir_;
};

inline ::testing::Environment* const kDataHomeEnvironment =
    ::testing::AddGlobalTestEnvironment(new DataHomeEnvironment);

// True when `trash` lies in the temporary folder made above.
inline bool isTestTrash(const std::filesystem::path& trash) {
  return trash.parent_path().filename().string().starts_with(kDataHomePrefix);
}

}  // namespace tovrin::testing_trash
