/*
 * Checks the text of a fatal message and the way the process ends after it. fatalLine is called
 * directly with fixed times under a chosen time zone. fatal ends its process, so it runs in a
 * forked child whose exit status and output are examined here.
 */
#include "sys/fatal.hpp"

#include <ctime>
#include <string>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "sys_support.hpp"

namespace {

using support::fatalLineWithin;
using support::ScopedZone;

TEST(FatalLine, LocalDateAndTimeWithLeadingZeros) {
  const long long when = 981173106;  // 2001-02-03 04:05:06 UTC
  // In POSIX zone strings the sign counts westward: "XYZ-9" is nine hours ahead of UTC, 04:05
  // becoming 13:05, and "ABC+5" five behind, which falls on the day before.
  struct Case {
    std::string zone, line;
  } cases[] = {
      {"UTC0", "2001/02/03 04:05:06 exit status 1\n"},
      {"XYZ-9", "2001/02/03 13:05:06 exit status 1\n"},
      {"ABC+5", "2001/02/02 23:05:06 exit status 1\n"},
  };
  for (const Case& c : cases) {
    ScopedZone zone(c.zone);
    EXPECT_EQ(sys::fatalLine("exit status 1", when), c.line) << c.zone;
  }
  ScopedZone zone("UTC0");
  EXPECT_EQ(sys::fatalLine("x", 946684799), "1999/12/31 23:59:59 x\n");
  EXPECT_EQ(sys::fatalLine("x", 0), "1970/01/01 00:00:00 x\n");
}

TEST(FatalLine, NewlineOnlyWhenTheTextLacksOne) {
  ScopedZone zone("UTC0");
  EXPECT_EQ(sys::fatalLine("done\n", 0), "1970/01/01 00:00:00 done\n");
  EXPECT_EQ(sys::fatalLine("two\nlines", 0), "1970/01/01 00:00:00 two\nlines\n");
  EXPECT_EQ(sys::fatalLine("", 0), "1970/01/01 00:00:00 \n");
}

TEST(Fatal, WritesTheLineAndExitsWithStatusOneWithoutCleaningUp) {
  ScopedZone zone("UTC0");
  // The child reads the clock itself, so its line may carry any second from before to after.
  long long before = std::time(nullptr);
  support::ForkResult result = support::inChild([] {
    std::printf("buffered, never flushed");  // exit handlers and stdio flushing must not run
    sys::fatal("signal: killed");
  });
  long long after = std::time(nullptr);
  // The exit code means something only if the child exited, so a death by signal stops the test
  // here.
  ASSERT_TRUE(WIFEXITED(result.status));
  EXPECT_EQ(WEXITSTATUS(result.status), 1);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(fatalLineWithin(result.err, "signal: killed", before, after)) << result.err;
}

TEST(Fatal, AnyLengthGivesTheSameLineAsFatalLine) {
  // short lines are made on the stack, long ones on the heap: the seam must not show
  ScopedZone zone("UTC0");
  // Date, time and blanks take 20 characters, so with the newline 490, 491 and 492 letters make
  // lines of 511, 512 and 513. The texts ending in a newline reach 511 and 512 without one being
  // added.
  const std::string texts[] = {"", "done\n", "two\nlines", std::string(490, 'a'),
                               std::string(491, 'b'), std::string(490, 'c') + "\n",
                               std::string(492, 'd'), std::string(491, 'e') + "\n",
                               std::string(5000, 'f')};
  for (const std::string& text : texts) {
    long long before = std::time(nullptr);
    support::ForkResult result = support::inChild([&] { sys::fatal(text); });
    long long after = std::time(nullptr);
    EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 1) << text.size();
    EXPECT_TRUE(fatalLineWithin(result.err, text, before, after))
        << text.size() << ": " << result.err;
  }
}

}  // namespace
