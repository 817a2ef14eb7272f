// Owning handle for memory that Xlib allocates.
#pragma once

#include <X11/Xlib.h>

#include <memory>

namespace quorva::x11 {

struct XFreer {
    void operator()(void* data) const { XFree(data); }
};
/// Memory that Xlib allocated for a reply (keysym lists, strings), freed with XFree.
template <typename T>
using XPtr = std::unique_ptr<T, XFreer>;

}  // namespace quorva::x11
