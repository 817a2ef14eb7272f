// The App library itself holds no code of its own: its layers are linked in whole (see
// CMakeLists.txt), and runApp (ui/app_entry.h) is the entry the host calls.
#include "ui/app_entry.h"
