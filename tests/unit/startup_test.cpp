#include "sys/startup.hpp"

#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "sys/fatal.hpp"
#include "sys_support.hpp"

namespace {

using support::ScopedZone;

TEST(ZoneFiles, WhatTheCLibraryReadsForEachFormOfTz) {
  using Files = std::vector<std::string>;
  struct Case {
    const char* tz;
    const char* tzdir;
    Files files;
  } cases[] = {
      // a zone file, by any name, may end with a summer time whose dates are in posixrules
      {nullptr, nullptr, {"/etc/localtime", "/usr/share/zoneinfo/posixrules"}},
      {nullptr, "/zones", {"/etc/localtime", "/zones/posixrules"}},
      {"", nullptr, {"/usr/share/zoneinfo/Universal", "/usr/share/zoneinfo/posixrules"}},
      {":", nullptr, {}},
      {"/tmp/zone", nullptr, {"/tmp/zone", "/usr/share/zoneinfo/posixrules"}},
      {":/tmp/zone", "/elsewhere", {"/tmp/zone", "/elsewhere/posixrules"}},
      {"Europe/Paris", nullptr,
       {"/usr/share/zoneinfo/Europe/Paris", "/usr/share/zoneinfo/posixrules"}},
      {":UTC0", "", {"/usr/share/zoneinfo/UTC0", "/usr/share/zoneinfo/posixrules"}},
      {"ABC5DEF", "/zones", {"/zones/ABC5DEF", "/zones/posixrules"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sys::zoneFiles(c.tz, c.tzdir), c.files) << (c.tz ? c.tz : "unset");
  }
}

TEST(LoadTimeZone, AZoneFileThatIsNoRegularFileIsNotReadAndTheStampIsInUtc) {
  support::TempDir dir;
  const std::string pipe = dir / "zone";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  ScopedZone zone("XYZ-9");  // loaded, and left alone: the stamp must not come from it
  long long before = std::time(nullptr);
  support::ForkResult result = support::inChild([&] {
    ::alarm(20);  // a read of the pipe would wait for ever
    ::setenv("TZ", pipe.c_str(), 1);
    sys::loadTimeZone();
    sys::fatal("exit status 1");
  });
  long long after = std::time(nullptr);
  ASSERT_TRUE(WIFEXITED(result.status)) << result.status;
  ScopedZone utc("UTC0");
  EXPECT_TRUE(support::fatalLineWithin(result.err, "exit status 1", before, after)) << result.err;
}

}  // namespace
