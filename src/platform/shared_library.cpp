#include "platform/shared_library.hpp"

#include <dlfcn.h>

#include <string>

namespace tevu::platform {

Result<SharedLibrary> SharedLibrary::open(const char* soname) {
    // Local, so that nothing else in the process resolves against it by accident; now,
    // so that a library that cannot be completed fails here rather than at a later call.
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        return fail(std::string("cannot load ") + soname + " (" + (why ? why : "unknown error") + ")");
    }
    return SharedLibrary(soname, handle);
}

void* SharedLibrary::symbol(const char* name) const { return dlsym(handle_, name); }

Error SharedLibrary::missing(const char* name) const {
    return fail(std::string("cannot load ") + soname_ + ": it has no function " + name);
}

}  // namespace tevu::platform
