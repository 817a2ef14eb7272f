// Everything through which the support session reaches the outside. The host fills it in
// with the platform's services (or the session fakes, to run without a network) and hands
// it to SupportSession, which owns it from then on. In the application:
//
//     SessionServices services;
//     services.keepAwake = KeepAwake::create();              // first, then the input
//     services.input = DesktopInput::create(messenger);
//     services.rooms = <the LiveKit client's RoomFactory>;
//     services.media = <the screens the room client's capture lists>;
//     services.clipboard = Clipboard::create();
//     services.filePicker = <a QFileDialog picker of the user interface>;
//     services.files = FileReading::create();
//     services.downloads = DownloadsFolder::create();
//     services.time = TimeSource::create();
//     services.serviceClient = sessionApiClientFactory();    // the build's apiBaseUrl
//
// The ::create() factories live in quorva::platform_qt; the room client and the screens
// in quorva::livekit_room. Without a network, FakeWorld
// (session/fake/fake_services.h, quorva::session_fakes) fills in all of them.
#pragma once

#include "input/desktop_input.h"
#include "input/keep_awake.h"
#include "platform/clipboard.h"
#include "platform/downloads_folder.h"
#include "platform/file_picker.h"
#include "platform/file_reading.h"
#include "platform/room.h"
#include "platform/screen_media.h"
#include "platform/time_source.h"
#include "session/service_client.h"

#include <QString>

#include <functional>
#include <memory>

namespace quorva {

/// The session's platform services. Every member is required; SupportSession's constructor
/// throws std::invalid_argument naming the first one missing.
struct SessionServices {
    /// Holds the display awake while a session is live (KeepAwake::create()).
    std::unique_ptr<KeepAwake> keepAwake;
    /// Synthesized input and the two permissions (DesktopInput::create(messenger)).
    std::unique_ptr<DesktopInput> input;
    /// Makes one LiveKit room per session.
    std::shared_ptr<RoomFactory> rooms;
    /// The screens that can be shared (the room client's capture is their one owner).
    std::shared_ptr<ScreenMedia> media;
    /// Plain-text clipboard (Clipboard::create()).
    std::shared_ptr<Clipboard> clipboard;
    /// The file picker for the supporter's file requests.
    std::shared_ptr<FilePicker> filePicker;
    /// Reads the picked file (FileReading::create()).
    std::shared_ptr<FileReading> files;
    /// Where received files go (DownloadsFolder::create()).
    std::shared_ptr<DownloadsFolder> downloads;
    /// Timers and sleeps (TimeSource::create()).
    std::shared_ptr<TimeSource> time;
    /// Builds the service client at first use; sessionApiClientFactory(apiBaseUrl) in the app.
    ServiceClientFactory serviceClient;
    /// Receives the three diagnostic lines of a start; empty writes them to standard error.
    std::function<void(const QString& line)> diagnostics;
};

}  // namespace quorva
