// Any bytes: the reader must return without reading past them, and any
// failure it raises must be the overflow of the &H / &O forms.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/number_reader.h"
#include "platform/run_control.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  resetRunControl();
  const long double value = readNumber(std::string_view(reinterpret_cast<const char*>(data), size));
  const int32_t failure = pendingError.load();
  if (failure != 0 && (failure != kOverflow || value != 0.0L)) std::abort();
  return 0;
}
