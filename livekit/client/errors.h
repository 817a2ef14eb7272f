// The exceptions the LiveKit client throws.
#pragma once

#include <stdexcept>

namespace quorva::livekit {

/// connect() did not join the room; what() says why in words a person can act on
/// (the server refused the token, could not be reached, or did not answer in time).
class ConnectError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// An operation needs a connected room, or the transport refused the data.
class RoomError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// An incoming byte stream ended abnormally (the sender aborted it, it was shorter or
/// longer than announced, the sender left or the room disconnected).
class StreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace quorva::livekit
