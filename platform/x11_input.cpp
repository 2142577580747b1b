#include "platform/x11_input.h"
