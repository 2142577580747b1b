#include "platform/byte_files.h"
