// What loading the plug-in's shared object does before the host calls its entry point: the
// application object works out its paths, opens its log and loads its texts.
#include "plugin/shell/DispatcheryApp.h"

namespace {

__attribute__((constructor)) void initialiseOnLoad() { theApp.InitInstance(); }

} // namespace
