#include "support/unprivileged.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace testsupport {

bool run_unprivileged(const std::function<bool()>& check) {
  if (::geteuid() != 0) return check();
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void open_to_all(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::permissions(folder, fs::perms::all, ec);
  for (const auto& e : fs::recursive_directory_iterator(folder, ec)) {
    if (e.is_symlink(ec)) continue;
    fs::permissions(e.path(),
                    e.is_directory(ec) ? fs::perms::all
                                       : fs::perms::owner_read | fs::perms::owner_write |
                                             fs::perms::group_read | fs::perms::group_write |
                                             fs::perms::others_read | fs::perms::others_write,
                    ec);
  }
}

}  // namespace testsupport
