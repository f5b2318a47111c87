#include "base/numbers.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace veltara::numbers {
namespace {

// The C library's numeric locale for the span of a test, put back afterwards. setlocale is not
// thread-safe: the unit tests run on one thread.
class NumericLocale {
 public:
  explicit NumericLocale(const char* name)
      // NOLINTNEXTLINE(concurrency-mt-unsafe): single-threaded test
      : previous_(std::setlocale(LC_NUMERIC, nullptr)),
        // NOLINTNEXTLINE(concurrency-mt-unsafe): single-threaded test
        active_(std::setlocale(LC_NUMERIC, name) != nullptr) {}
  // NOLINTNEXTLINE(concurrency-mt-unsafe): single-threaded test
  ~NumericLocale() { std::setlocale(LC_NUMERIC, previous_.c_str()); }
  NumericLocale(const NumericLocale&) = delete;
  NumericLocale& operator=(const NumericLocale&) = delete;
  bool active() const { return active_; }

 private:
  std::string previous_;
  bool active_;
};

TEST(Numbers, FixedRoundsToTheDecimalsAsked) {
  const struct {
    double value;
    int decimals;
    const char* text;
  } cases[] = {
      {0.5, 2, "0.50"},         {1.0, 2, "1.00"},          {149.6, 0, "150"},
      {-1200.25, 1, "-1200.2"}, {1234567.0, 0, "1234567"}, {0.0, 0, "0"},
      {2.0 / 3.0, 3, "0.667"},
  };
  for (const auto& c : cases) EXPECT_EQ(fixed(c.value, c.decimals), c.text) << c.value;
  EXPECT_EQ(fixed(std::numeric_limits<double>::infinity(), 2), "inf");
  EXPECT_EQ(fixed(std::nan(""), 2), "nan");
}

// The names a French and a German locale go by: POSIX's, then Windows'.
const std::vector<std::vector<const char*>> kDecimalCommaLocales = {
    {"fr_FR.UTF-8", "fr-FR", "French_France.1252"},
    {"de_DE.UTF-8", "de-DE", "German_Germany.1252"},
};

TEST(Numbers, FixedWritesADecimalPointUnderTheUsersLocale) {
  for (const auto& names : kDecimalCommaLocales) {
    std::unique_ptr<NumericLocale> locale;
    for (const char* name : names) {
      locale = std::make_unique<NumericLocale>(name);
      if (locale->active()) break;
      locale.reset();
    }
#ifdef _WIN32
    if (!locale) GTEST_SKIP() << names[0] << ": this system has no such locale";
#endif
    ASSERT_TRUE(locale) << names[0] << " is not installed (scripts/install-deps.sh makes it)";
    char printed[16];
    std::snprintf(printed, sizeof printed, "%.2f", 0.5);
    ASSERT_EQ(std::string(printed), "0,50") << "the locale writes a decimal comma";
    EXPECT_EQ(fixed(0.5, 2), "0.50") << names[0];
    EXPECT_EQ(fixed(1234567.25, 2), "1234567.25") << names[0];  // no grouping either
  }
}

}  // namespace
}  // namespace veltara::numbers
