#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// A fresh, uniquely named folder under the system temp folder, removed with its contents when the
// object goes away. The prefix only makes leftovers easy to recognise.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "quorvel_test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }
  // Writes bytes to a file of that name in the folder and returns its path.
  std::filesystem::path write(const std::string& name,
                              const std::vector<std::uint8_t>& bytes) const;

 private:
  std::filesystem::path path_;
};

}  // namespace testsupport
