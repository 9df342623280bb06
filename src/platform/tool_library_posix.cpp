// POSIX: why the last dlopen failed.
#if !defined(_WIN32)

#include <dlfcn.h>

#include "platform/tool_support.h"

namespace qorvend::platform {

std::string lastLibraryError() {
    const char* text = dlerror();
    return text != nullptr ? text : "";
}

}  // namespace qorvend::platform

#endif
