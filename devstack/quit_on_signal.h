// An orderly shutdown of quorva-devstack when it is asked to stop.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace quorva::devstack {

/// Quits the application on SIGINT and SIGTERM, from the event loop rather than inside
/// the signal handler, so that everything is torn down in order. One per process.
class QuitOnSignal : public QObject {
    Q_OBJECT
public:
    explicit QuitOnSignal(QObject* parent = nullptr);
    ~QuitOnSignal() override;

private:
    int fds_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace quorva::devstack
