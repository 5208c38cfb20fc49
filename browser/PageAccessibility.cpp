#include "browser/PageAccessibility.h"

#include <QByteArray>
#include <QtGlobal>

void EnablePageAccessibility() {
    // The engine reads it once, when it starts; it costs nothing until an assistive tool asks.
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY"))
        qputenv("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY", QByteArray("1"));
}
