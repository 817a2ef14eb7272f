#include "input/macos/dynamic_library.h"

#include <dlfcn.h>

namespace quorva {

namespace {

std::string lastError() {
    const char* error = dlerror();
    return error != nullptr ? std::string(error) : std::string("unknown error");
}

}  // namespace

void DynamicLibrary::Closer::operator()(void* handle) const {
    dlclose(handle);
}

DynamicLibrary::DynamicLibrary(const std::string& path)
    : path_(path), handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (!handle_) {
        throw LibraryError("cannot open " + path + ": " + lastError());
    }
}

void* DynamicLibrary::symbol(const char* name) const {
    dlerror();
    void* address = dlsym(handle_.get(), name);
    if (address == nullptr) {
        throw LibraryError("no symbol " + std::string(name) + " in " + path_ + ": " + lastError());
    }
    return address;
}

}  // namespace quorva
