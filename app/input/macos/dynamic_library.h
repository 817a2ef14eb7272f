// A shared library opened with dlopen by its path, closed when the object goes.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

namespace quorva {

/// A library that could not be opened or a symbol that it does not have.
class LibraryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class DynamicLibrary {
public:
    /// Opens the library at `path`, resolving all its symbols now. Throws LibraryError.
    explicit DynamicLibrary(const std::string& path);

    /// The address of `name`. Throws LibraryError when the library lacks it.
    void* symbol(const char* name) const;

    /// The function `name`, as a pointer of type `Function`. Throws LibraryError.
    template <typename Function>
    Function function(const char* name) const {
        return reinterpret_cast<Function>(symbol(name));
    }

private:
    struct Closer {
        void operator()(void* handle) const;
    };
    std::string path_;
    std::unique_ptr<void, Closer> handle_;
};

}  // namespace quorva
