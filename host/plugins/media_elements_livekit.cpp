#include "plugins/media_elements.h"

#include "required_elements.h"

namespace quorva::host {

QStringList missingMediaElements() {
    QStringList lines;
    for (const auto& element : livekit::media::missingElements()) {
        lines << QStringLiteral("%1 (%2)").arg(QLatin1String(element.name),
                                               QLatin1String(element.debianPackage));
    }
    return lines;
}

}  // namespace quorva::host
