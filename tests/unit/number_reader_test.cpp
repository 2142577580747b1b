// The number reader: the lenient scanner, the &H / &O forms with their
// overflow, and correct rounding to the 80-bit extended format. Expected
// values come from the compiler's own constant conversion or are built
// exactly from a significand and a power of two, never from strtold.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "platform/number_reader.h"
#include "platform/run_control.h"

namespace {

using namespace std::string_literals;

static_assert(std::numeric_limits<long double>::digits == 64, "80-bit extended expected");

// The 10 bytes that matter of an 80-bit value, as hex, so -0 and +0 differ.
std::string bitsOf(long double value) {
  unsigned char bytes[10];
  std::memcpy(bytes, &value, sizeof bytes);
  char text[32];
  std::snprintf(text, sizeof text, "%02x%02x_%02x%02x%02x%02x%02x%02x%02x%02x", bytes[9], bytes[8],
                bytes[7], bytes[6], bytes[5], bytes[4], bytes[3], bytes[2], bytes[1], bytes[0]);
  return text;
}

// Reads from a heap copy of exactly the text's size, so the sanitizer sees
// any read past the end.
long double readExact(const std::string& text) {
  std::unique_ptr<char[]> bytes(new char[text.size()]);
  std::memcpy(bytes.get(), text.data(), text.size());
  return readNumber(std::string_view(bytes.get(), text.size()));
}

std::string printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 32 && c < 127) {
      out.push_back(static_cast<char>(c));
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      out += escape;
    }
  }
  return out.size() > 120 ? out.substr(0, 60) + "..." + out.substr(out.size() - 40) : out;
}

void expectReads(const std::string& text, long double expected, bool overflow = false) {
  SCOPED_TRACE("text \"" + printable(text) + "\"");
  resetRunControl();
  const long double got = readExact(text);
  EXPECT_EQ(bitsOf(got), bitsOf(expected)) << "got " << static_cast<double>(got);
  EXPECT_EQ(pendingError.load(), overflow ? kOverflow : 0);
}

// Exact decimal text of significand * 2^exponent2 ("0.5" for 1, -1).
std::string exactDecimal(unsigned __int128 significand, int exponent2) {
  constexpr uint32_t kBase = 1000000000;  // limbs of 9 decimal digits, least first
  std::vector<uint32_t> limbs;
  for (; significand != 0; significand /= kBase) limbs.push_back(static_cast<uint32_t>(significand % kBase));
  auto multiply = [&](uint32_t factor) {
    uint64_t carry = 0;
    for (uint32_t& limb : limbs) {
      const uint64_t product = uint64_t{limb} * factor + carry;
      limb = static_cast<uint32_t>(product % kBase);
      carry = product / kBase;
    }
    for (; carry != 0; carry /= kBase) limbs.push_back(static_cast<uint32_t>(carry % kBase));
  };
  // value = significand * 2^e, or significand * 5^k / 10^k for e = -k.
  int remaining = exponent2 >= 0 ? exponent2 : -exponent2;
  const uint32_t base = exponent2 >= 0 ? 2 : 5;
  const int chunk = exponent2 >= 0 ? 29 : 13;
  uint32_t chunkFactor = 1;
  for (int i = 0; i < chunk; ++i) chunkFactor *= base;
  for (; remaining >= chunk; remaining -= chunk) multiply(chunkFactor);
  for (; remaining > 0; --remaining) multiply(base);

  std::string digits = limbs.empty() ? "0" : std::to_string(limbs.back());
  for (size_t i = limbs.size() - 1; i-- > 0;) {
    char limb[16];
    std::snprintf(limb, sizeof limb, "%09u", limbs[i]);
    digits += limb;
  }
  if (exponent2 >= 0) return digits;
  const size_t fraction = static_cast<size_t>(-exponent2);
  if (digits.size() <= fraction) digits.insert(0, fraction + 1 - digits.size(), '0');
  digits.insert(digits.size() - fraction, ".");
  return digits;
}

// Resets run control around every test so a failure left behind by one
// cannot leak into the next.
class ReadNumber : public ::testing::Test {
 protected:
  void SetUp() override { resetRunControl(); }
  void TearDown() override { resetRunControl(); }
};

TEST_F(ReadNumber, DecimalScanner) {
  const long double inf = std::numeric_limits<long double>::infinity();
  struct Case {
    std::string text;
    long double expected;
  };
  const Case cases[] = {
      // no number at all
      {"", 0.0L}, {"abc", 0.0L}, {"E5", 0.0L}, {"-0", 0.0L}, {"000", 0.0L}, {" \t \t", 0.0L},
      {"-0.0", 0.0L}, {"-0e5", 0.0L}, {"--5", 0.0L}, {"0x10", 0.0L}, {"x", 0.0L}, {".", 0.0L},
      // blanks and tabs anywhere, signs
      {"12", 12.0L}, {" 1 2", 12.0L}, {"-3", -3.0L}, {"- 3", -3.0L}, {"+4", 4.0L},
      {"  -  1 . 5 e + 2 ", -150.0L}, {"1\t2\t.\t5", 12.5L},
      // point and exponent
      {"1.5", 1.5L}, {"1e3", 1000.0L}, {"1D3", 1000.0L}, {"1.5d+2", 150.0L}, {"1 e - 3", 1e-3L},
      {"0.1", 0.1L}, {"1e", 1.0L}, {"1e-0", 1.0L}, {".5", 0.5L}, {"5.", 5.0L}, {"-.5", -0.5L},
      {"0.000123", 1.23e-4L}, {"-2.50", -2.5L}, {"12e-1", 1.2L}, {"1e-000000000000000000001", 0.1L},
      // the first byte that cannot continue ends the number
      {"3.5.1", 3.5L}, {"1e5e3", 1e5L}, {"5-3", 5.0L}, {"1,000", 1.0L}, {"8\r", 8.0L},
      {"8\t", 8.0L}, {"8\0" "5"s, 8.0L}, {"1\xB2" "5", 1.0L}, {"7&H10", 7.0L}, {"+&H10", 0.0L},
      // whole numbers: exact in the signed 64-bit range, rounded beyond it
      {"9223372036854775807", 9223372036854775807.0L},
      {"-9223372036854775808", -9223372036854775808.0L},
      {"9223372036854775808", 9223372036854775808.0L},
      {"99999999999999999999", 1e20L},
      {"18446744073709551615", 18446744073709551615.0L},
      {"18446744073709551617", 18446744073709551616.0L},  // halfway: to the even significand
      {"18446744073709551619", 18446744073709551620.0L},
      {"12345678901234567890123", 12345678901234567890123.0L},
      // counts the header pass converts further
      {"16777217", 16777217.0L}, {"4294967297", 4294967297.0L}, {"2147483648", 2147483648.0L},
      {"2.5", 2.5L}, {"3.5", 3.5L}, {"1e19", 1e19L}, {"-1", -1.0L},
      // beyond the range: infinities and signed zeros, no failure
      {"1e5000", inf}, {"-1e5000", -inf}, {"1e-5000", 0.0L}, {"-1e-5000", -0.0L},
      {"1e1234567890123456789", inf}, {"1e-1234567890123456789", 0.0L},
      {"0.000000000000000000001e999999999999999999", inf},
  };
  for (const Case& c : cases) expectReads(c.text, c.expected);
}

TEST_F(ReadNumber, AmpersandForms) {
  struct Case {
    std::string text;
    long double expected;
    bool overflow;
  };
  const Case cases[] = {
      {"&H10", 16.0L, false}, {"&h1F", 31.0L, false}, {"&hAbCdEf", 11259375.0L, false},
      {"&O17", 15.0L, false}, {"&o17", 15.0L, false}, {"&O78", 7.0L, false}, {" \t&H10", 16.0L, false},
      {"&", 0.0L, false}, {"&H", 0.0L, false}, {"&H1", 1.0L, false}, {"&X1", 0.0L, false},
      {"& H1", 0.0L, false}, {"&H 1F", 0.0L, false}, {"&H1 F", 1.0L, false}, {"&HG", 0.0L, false},
      {"&H1G7", 1.0L, false},
      // 64 bits taken as signed
      {"&HFFFFFFFFFFFFFFFF", -1.0L, false},
      {"&H0FFFFFFFFFFFFFFFF", -1.0L, false},
      {"&H00000000000000000000000007", 7.0L, false},
      {"&H8000000000000000", -9223372036854775808.0L, false},
      {"&H7FFFFFFFFFFFFFFF", 9223372036854775807.0L, false},
      {"&O1777777777777777777777", -1.0L, false},
      {"&O0001777777777777777777777", -1.0L, false},
      {"&O777777777777777777777", 9223372036854775807.0L, false},
      // too long: failure 6 and +0, the rest unread
      {"&H10000000000000000", 0.0L, true},
      {"&hFFFFFFFFFFFFFFFFF", 0.0L, true},
      {"&O2000000000000000000000", 0.0L, true},
      {"&O7777777777777777777777", 0.0L, true},
      {"&O10000000000000000000000", 0.0L, true},
  };
  for (const Case& c : cases) expectReads(c.text, c.expected, c.overflow);
}

TEST_F(ReadNumber, OverflowKeepsAnEarlierFailureAndReadingIgnoresIt) {
  raiseError(kBadFileNameOrNumber);
  const long double overflowed = readNumber("&H10000000000000000");
  EXPECT_EQ(bitsOf(overflowed), bitsOf(0.0L));
  EXPECT_EQ(pendingError.load(), kBadFileNameOrNumber);
  // A pending failure does not stop the reader.
  EXPECT_EQ(readNumber(" 4 2"), 42.0L);
  EXPECT_EQ(readNumber("&O17"), 15.0L);
  EXPECT_EQ(pendingError.load(), kBadFileNameOrNumber);
}

TEST_F(ReadNumber, OverflowRaisesOnlyItsOwnFailure) {
  EXPECT_EQ(bitsOf(readNumber("&HFFFFFFFFFFFFFFFFFFFFFFFFFFFF")), bitsOf(0.0L));
  EXPECT_EQ(pendingError.load(), kOverflow);
  EXPECT_NE(checkDue.load(), 0u);
  // Later well-formed numbers neither clear nor replace it.
  EXPECT_EQ(readNumber("&H10"), 16.0L);
  EXPECT_EQ(readNumber("1e5000"), std::numeric_limits<long double>::infinity());
  EXPECT_EQ(pendingError.load(), kOverflow);
}

TEST_F(ReadNumber, StopsAtTheEndOfTheView) {
  const std::string backing = "123456&H1e5";
  EXPECT_EQ(readNumber(std::string_view(backing).substr(0, 3)), 123.0L);
  EXPECT_EQ(readNumber(std::string_view(backing).substr(6, 2)), 0.0L);  // "&H"
  EXPECT_EQ(readNumber(std::string_view(backing).substr(8, 2)), 1.0L);  // "1e"
  EXPECT_EQ(readNumber(std::string_view()), 0.0L);
}

// Halfway points between neighbouring extended values, written out exactly,
// and texts a hair above or below them. The deciding digit may stand far to
// the right, past the digits the reader keeps.
TEST_F(ReadNumber, RoundsHalfwayCasesCorrectly) {
  enum Offset { kExact, kAbove, kBelow };
  struct Case {
    const char* what;
    uint64_t significand;  // the lower neighbour is significand * 2^exponent2
    int exponent2;
    Offset offset;
    size_t padding;  // digits between the halfway text and the deciding one
    bool roundsUp;
  };
  const uint64_t top = uint64_t{1} << 63;
  const uint64_t all = ~uint64_t{0};
  const Case cases[] = {
      {"near 1, odd: tie to even goes up", top + 1, -63, kExact, 0, true},
      {"near 1, odd: just below", top + 1, -63, kBelow, 300, false},
      {"near 1, even: tie to even stays", top + 2, -63, kExact, 0, false},
      {"near 1, even: 1 far right", top + 2, -63, kAbove, 340, true},
      {"near 1, even: 9s far right", top + 2, -63, kBelow, 340, false},
      {"near 2^80, even: tie", top + 2, 17, kExact, 0, false},
      {"near 2^80, even: above", top + 2, 17, kAbove, 400, true},
      {"smallest normal, even: tie", top, -16445, kExact, 0, false},
      {"smallest normal, even: 1 past the kept digits", top, -16445, kAbove, 20000, true},
      {"smallest normal, even: 9s past the kept digits", top, -16445, kBelow, 20000, false},
      {"smallest normal, odd: tie", top + 1, -16445, kExact, 0, true},
      {"smallest subnormal, odd: tie", 1, -16445, kExact, 0, true},
      {"smallest subnormal, odd: below", 1, -16445, kBelow, 50, false},
      {"half the smallest subnormal: tie to zero", 0, -16445, kExact, 0, false},
      {"just above half the smallest subnormal", 0, -16445, kAbove, 50, true},
      {"just below half the smallest subnormal", 0, -16445, kBelow, 50, false},
      {"largest finite: tie overflows", all, 16320, kExact, 0, true},
      {"largest finite: just below stays", all, 16320, kBelow, 300, false},
      {"largest finite: just above overflows", all, 16320, kAbove, 300, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const unsigned __int128 halfway = (static_cast<unsigned __int128>(c.significand) << 1) + 1;
    std::string text = exactDecimal(halfway, c.exponent2 - 1);
    if (c.offset == kAbove) {
      if (text.find('.') == std::string::npos) text += ".";
      text += std::string(c.padding, '0') + "1";
    } else if (c.offset == kBelow) {
      // A halfway text ends in 5 when fractional; a whole one is odd.
      ASSERT_NE(text.back(), '0');
      --text.back();
      if (text.find('.') == std::string::npos) text += ".";
      text += std::string(c.padding, '9');
    }
    const long double expected =
        std::ldexp(static_cast<long double>(c.significand) + (c.roundsUp ? 1.0L : 0.0L), c.exponent2);
    expectReads(text, expected);
    expectReads("-" + text, -expected);
  }
}

TEST_F(ReadNumber, SubnormalAndInfiniteEnds) {
  const long double smallest = std::numeric_limits<long double>::denorm_min();
  const long double largest = std::numeric_limits<long double>::max();
  ASSERT_EQ(smallest, std::ldexp(1.0L, -16445));
  expectReads(exactDecimal(1, -16445), smallest);
  expectReads("-" + exactDecimal(1, -16445), -smallest);
  expectReads(exactDecimal(~uint64_t{0}, 16320), largest);
  expectReads("3.6451995318824746e-4951", smallest);
  expectReads("1.8e-4951", 0.0L);           // below half of it
  expectReads("-1.8e-4951", -0.0L);
  expectReads("1.9e-4951", smallest);       // above half of it
  expectReads("1.18973149535723176502e4932", largest);
  expectReads("1.2e4932", std::numeric_limits<long double>::infinity());
  expectReads("3.3621031431120935063e-4932", std::numeric_limits<long double>::min());
}

TEST_F(ReadNumber, HundredThousandDigitTexts) {
  const std::string zeros(99999, '0');
  expectReads("1" + zeros + "e-99999", 1.0L);
  expectReads("0." + zeros + "1E100000", 1.0L);
  expectReads("1" + zeros, std::numeric_limits<long double>::infinity());
  expectReads("-0." + zeros + "1", -0.0L);
  expectReads("0." + std::string(100000, '9'), 1.0L);
  // A tie broken by its 100,000th digit.
  const uint64_t even = (uint64_t{1} << 63) + 2;
  const std::string halfway = exactDecimal((static_cast<unsigned __int128>(even) << 1) + 1, -64);
  const std::string tail(100000 - halfway.size(), '0');
  expectReads(halfway, std::ldexp(static_cast<long double>(even), -63));
  expectReads(halfway + tail + "1", std::ldexp(static_cast<long double>(even + 1), -63));
}

// Switches the process to a locale whose decimal point is a comma: an
// installed one, or one built with localedef into a temporary folder that
// is removed again.
class CommaLocale {
 public:
  CommaLocale() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"}) {
      if (std::setlocale(LC_ALL, name) != nullptr) {
        active_ = true;
        return;
      }
    }
    folder_ = std::filesystem::temp_directory_path() /
              ("number_reader_locale_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
    const std::string command = "localedef -i de_DE -f UTF-8 '" +
                                (folder_ / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    // localedef may warn with a nonzero status and still have built it.
    (void)std::system(command.c_str());
    setenv("LOCPATH", folder_.c_str(), 1);
    active_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  }
  ~CommaLocale() {
    std::setlocale(LC_ALL, "C");
    if (!folder_.empty()) {
      unsetenv("LOCPATH");
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
    }
  }
  bool active() const { return active_; }

 private:
  bool active_ = false;
  std::filesystem::path folder_;
};

TEST_F(ReadNumber, DecimalPointIsAPointInEveryLocale) {
  CommaLocale locale;
  if (!locale.active()) {
    GTEST_SKIP() << "no locale with a decimal comma: none installed and localedef could not build de_DE";
  }
  // The locale really misleads the plain conversion, so the checks below mean something.
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  ASSERT_EQ(std::strtold("1.5", nullptr), 1.0L);

  expectReads("1.5", 1.5L);
  expectReads("0.1", 0.1L);
  expectReads("-2.5e-3", -2.5e-3L);
  expectReads("12e-1", 1.2L);
  expectReads("1,5", 1.0L);
}

}  // namespace
