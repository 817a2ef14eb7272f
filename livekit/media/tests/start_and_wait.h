// Starting a stream from a test that has no coroutine of its own.
#pragma once

#include "rtp_stream.h"

#include <qcoro/qcorotask.h>

#include <exception>

namespace quorva::livekit::media {

/// Runs RtpStream::start() to its end under a nested event loop; rethrows its error.
inline void startAndWait(RtpStream& stream) {
    std::exception_ptr failure;
    QCoro::waitFor([](RtpStream& started, std::exception_ptr& error) -> QCoro::Task<> {
        try {
            auto starting = started.start();
            co_await std::move(starting);
        } catch (...) {
            error = std::current_exception();
        }
    }(stream, failure));
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace quorva::livekit::media
