#include "platform/number_reader.h"

#include <locale.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/run_control.h"

namespace {

// What a byte does to the decimal scanner, whatever the state.
enum class ByteClass : uint8_t {
  Other,  // ends the number
  Skip,   // blank or tab
  Minus,
  Plus,
  Digit,
  Point,
  ExponentLetter,  // D, E, d, e
  Ampersand,
};

constexpr std::array<ByteClass, 256> makeByteTable() {
  std::array<ByteClass, 256> table{};
  table[' '] = ByteClass::Skip;
  table['\t'] = ByteClass::Skip;
  table['-'] = ByteClass::Minus;
  table['+'] = ByteClass::Plus;
  for (int c = '0'; c <= '9'; ++c) table[c] = ByteClass::Digit;
  table['.'] = ByteClass::Point;
  table['D'] = ByteClass::ExponentLetter;
  table['E'] = ByteClass::ExponentLetter;
  table['d'] = ByteClass::ExponentLetter;
  table['e'] = ByteClass::ExponentLetter;
  table['&'] = ByteClass::Ampersand;
  return table;
}
constexpr std::array<ByteClass, 256> kByteClass = makeByteTable();

enum class ScanState : uint8_t { Start, WholePart, Fraction, ExponentMark, ExponentDigits };

// Significant digits kept for rounding. Every halfway point between two
// neighbouring 80-bit values (the overflow threshold included) has at most
// about 11,520 significant digits. Past this bound the text differs from its
// kept digits by less than one unit of the last kept digit, an interval that
// holds no halfway point, so one nonzero digit appended after them (when any
// dropped digit is nonzero) rounds exactly as the whole text would.
constexpr uint64_t kKeptDigits = 12000;

// A decimal exponent beyond this gives an infinity or a zero whatever the
// digits; clamping keeps the normalised text short.
constexpr int64_t kExponentClamp = 100000;

constexpr int32_t kMaxExponentDigits = 18;

struct DecimalNumber {
  bool negative = false;
  bool exponentNegative = false;
  bool fractionDigitRead = false;
  std::string digits;      // the kept significant digits, as characters
  bool droppedNonzero = false;
  uint64_t digitCount = 0;  // all significant digits, kept or not
  // 64 bits: a line of billions of digits must not wrap it.
  int64_t pointPosition = 0;
  uint64_t wholeValue = 0;  // exact while digitCount <= 19
  int64_t exponentValue = 0;
  int32_t exponentDigitCount = 0;

  void addSignificant(char digit) {
    ++digitCount;
    if (digitCount <= kKeptDigits) {
      digits.push_back(digit);
    } else if (digit != '0') {
      droppedNonzero = true;
    }
  }
};

int digitOfForm(unsigned char byte, bool hexadecimal) {
  if (byte >= '0' && byte <= '9') {
    int value = byte - '0';
    return hexadecimal || value < 8 ? value : -1;
  }
  if (!hexadecimal) return -1;
  if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
  if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
  return -1;
}

// The &H / &O forms; afterAmpersand indexes the byte after the "&".
long double readAmpersandForm(std::string_view text, size_t afterAmpersand) {
  if (text.size() - afterAmpersand < 2) return 0.0L;
  const unsigned char letter = static_cast<unsigned char>(text[afterAmpersand]);
  bool hexadecimal;
  if (letter == 'H' || letter == 'h') {
    hexadecimal = true;
  } else if (letter == 'O' || letter == 'o') {
    hexadecimal = false;
  } else {
    return 0.0L;
  }
  uint64_t value = 0;
  int32_t significant = 0;
  int firstDigit = 0;
  for (size_t i = afterAmpersand + 1; i < text.size(); ++i) {
    const int digit = digitOfForm(static_cast<unsigned char>(text[i]), hexadecimal);
    if (digit < 0) break;
    if (significant == 0) {
      if (digit == 0) continue;
      firstDigit = digit;
    }
    ++significant;
    // 22 octal digits hold 66 bits, so only a leading 1 fits.
    const bool tooLong =
        hexadecimal ? significant > 16 : significant > 22 || (significant == 22 && firstDigit >= 2);
    if (tooLong) {
      raiseError(kOverflow);
      return 0.0L;
    }
    value = value * (hexadecimal ? 16u : 8u) + static_cast<uint64_t>(digit);
  }
  return static_cast<long double>(static_cast<int64_t>(value));
}

// Made once: the process's own locale may use a decimal comma. For "C" glibc
// hands back its built-in object, so this cannot fail.
locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

long double roundToExtended(const DecimalNumber& number) {
  __int128 exponent = number.exponentNegative ? -number.exponentValue : number.exponentValue;
  exponent += number.pointPosition;
  exponent -= 1;
  if (exponent > kExponentClamp) exponent = kExponentClamp;
  if (exponent < -kExponentClamp) exponent = -kExponentClamp;

  std::string text;
  text.reserve(number.digits.size() + 16);
  if (number.negative) text.push_back('-');
  text.push_back(number.digits[0]);
  if (number.digits.size() > 1 || number.droppedNonzero) {
    text.push_back('.');
    text.append(number.digits, 1);
    if (number.droppedNonzero) text.push_back('1');
  }
  text.push_back('E');
  text += std::to_string(static_cast<int64_t>(exponent));
  return strtold_l(text.c_str(), nullptr, cLocale());
}

}  // namespace

long double readNumber(std::string_view text) {
  DecimalNumber number;
  ScanState state = ScanState::Start;
  for (size_t position = 0; position < text.size(); ++position) {
    const unsigned char byte = static_cast<unsigned char>(text[position]);
    const ByteClass kind = kByteClass[byte];
    if (kind == ByteClass::Skip) continue;
    bool ended = false;
    switch (kind) {
      case ByteClass::Ampersand:
        if (state == ScanState::Start) return readAmpersandForm(text, position + 1);
        ended = true;
        break;
      case ByteClass::Minus:
      case ByteClass::Plus:
        if (state == ScanState::Start) {
          number.negative = kind == ByteClass::Minus;
          state = ScanState::WholePart;
        } else if (state == ScanState::ExponentMark) {
          number.exponentNegative = kind == ByteClass::Minus;
          state = ScanState::ExponentDigits;
        } else {
          ended = true;
        }
        break;
      case ByteClass::Digit: {
        const int value = byte - '0';
        if (state == ScanState::Start || state == ScanState::WholePart) {
          state = ScanState::WholePart;
          if (value == 0 && number.digitCount == 0) break;
          number.addSignificant(static_cast<char>(byte));
          ++number.pointPosition;
          if (number.digitCount <= 19) number.wholeValue = number.wholeValue * 10 + value;
        } else if (state == ScanState::Fraction) {
          number.fractionDigitRead = true;
          if (value == 0 && number.digitCount == 0) {
            --number.pointPosition;
          } else {
            number.addSignificant(static_cast<char>(byte));
          }
        } else {
          state = ScanState::ExponentDigits;
          if (value == 0 && number.exponentDigitCount == 0) break;
          // 18 digits already put the exponent far beyond the format's range.
          if (number.exponentDigitCount == kMaxExponentDigits) {
            ended = true;
            break;
          }
          number.exponentValue = number.exponentValue * 10 + value;
          ++number.exponentDigitCount;
        }
        break;
      }
      case ByteClass::Point:
        if (state == ScanState::Start || state == ScanState::WholePart) {
          state = ScanState::Fraction;
        } else {
          ended = true;
        }
        break;
      case ByteClass::ExponentLetter:
        if (state == ScanState::Start || state == ScanState::WholePart ||
            state == ScanState::Fraction) {
          state = ScanState::ExponentMark;
        } else {
          ended = true;
        }
        break;
      case ByteClass::Other:
      case ByteClass::Skip:
        ended = true;
        break;
    }
    if (ended) break;
  }

  if (number.digitCount == 0) return 0.0L;

  constexpr uint64_t kInt64Magnitude = uint64_t{1} << 63;
  if (number.exponentValue == 0 && !number.fractionDigitRead && number.digitCount <= 19 &&
      number.wholeValue <= (number.negative ? kInt64Magnitude : kInt64Magnitude - 1)) {
    const long double magnitude = static_cast<long double>(number.wholeValue);
    return number.negative ? -magnitude : magnitude;
  }
  return roundToExtended(number);
}
