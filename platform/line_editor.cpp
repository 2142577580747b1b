#include "platform/line_editor.h"
