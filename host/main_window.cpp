#include "main_window.h"

#include "plugins.h"
#include "pointer_channel.h"
#include "ui/app_entry.h"

#include <QVBoxLayout>

namespace quorva::host {

MainWindow::MainWindow(OverlayTiming overlayTiming)
    : overlay_(std::make_unique<PointerOverlay>(overlayTiming)) {
    setWindowTitle(QStringLiteral("quorva Support"));
    resize(460, 600);
}

MainWindow::~MainWindow() {
    // The App's view goes before the services it uses.
    delete contentArea_;
}

void MainWindow::awake() {
    contentArea_ = new QWidget;
    const QRect frame = geometry();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(contentArea_);
    setGeometry(frame);
    update();

    // The pointer channel exists before any plug-in is registered.
    channels_.setHandler(
        QString::fromLatin1(pointerChannelName),
        [overlay = overlay_.get()](const QString& method, const QVariant& arguments,
                                   const MethodChannels::Reply& reply) {
            handlePointerCall(*overlay, method, arguments, reply);
        });
    registerGeneratedPlugins(registry_, *this, channels_);
    runApp(Engine{contentArea_, &channels_, &registry_});
}

}  // namespace quorva::host
