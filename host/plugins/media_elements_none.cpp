#include "plugins/media_elements.h"

namespace quorva::host {

QStringList missingMediaElements() {
    return {};
}

}  // namespace quorva::host
