#include "platform/number_reader.h"
