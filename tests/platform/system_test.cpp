#include "platform/system.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace ps = platform::system;

TEST(ErrnoOfWinerror, FollowsTheCRuntimeTranslation) {
  struct Case {
    int winerror, errnum;
  };
  for (auto k : std::vector<Case>{{5, EACCES},
                                  {19, EACCES},
                                  {21, EACCES},
                                  {32, EACCES},
                                  {33, EACCES},
                                  {2, ENOENT},
                                  {3, ENOENT},
                                  {15, ENOENT},
                                  {53, ENOENT},
                                  {67, ENOENT},
                                  {161, ENOENT},
                                  {206, ENOENT},
                                  {112, ENOSPC},
                                  {39, EINVAL},
                                  {80, EEXIST},
                                  {183, EEXIST},
                                  {8, ENOMEM},
                                  {193, ENOEXEC},
                                  {99999, EINVAL}}) {
    EXPECT_EQ(ps::errno_of_winerror(k.winerror), k.errnum) << k.winerror;
  }
}

TEST(Texts, NameTheFailure) {
  EXPECT_EQ(ps::error_text(EACCES), "Permission denied");
  EXPECT_EQ(ps::error_text(ENOSPC), "No space left on device");
  EXPECT_EQ(ps::winerror_text(32),
            "The process cannot access the file because it is being used by another process");
  EXPECT_EQ(ps::winerror_text(5), "Access is denied");
  EXPECT_EQ(ps::winerror_text(4242), "Windows error 4242");
}

TEST(LocalTime, FindsMidnightAndDaylightSaving) {
  const char* saved = std::getenv("TZ");
  std::string keep = saved ? saved : "";
  ::setenv("TZ", "Europe/London", 1);
  ::tzset();
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 6;
  tm.tm_mday = 1;
  tm.tm_hour = 12;
  std::time_t summer = ::timegm(&tm);
  tm.tm_mon = 0;
  std::time_t winter = ::timegm(&tm);
  EXPECT_TRUE(ps::is_dst(summer));
  EXPECT_FALSE(ps::is_dst(winter));
  // In summer local midnight is 23:00 UTC the day before.
  EXPECT_EQ(ps::next_local_midnight(summer), summer + 11 * 3600);
  EXPECT_EQ(ps::next_local_midnight(winter), winter + 12 * 3600);
  EXPECT_EQ(ps::format_local(summer, "%Y-%m-%d %H:%M:%S"), "2026-07-01 13:00:00");
  if (saved) {
    ::setenv("TZ", keep.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}
