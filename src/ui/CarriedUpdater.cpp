#include "CarriedUpdater.h"

#include <QFile>

// The resource lives in an object library linked into this static library; naming its
// initialiser here keeps the linker from dropping it, and registers it before the first read.
static void InitCarriedUpdaterResource() {
#ifdef ZENTAVO_CARRIES_UPDATER
    Q_INIT_RESOURCE(carried_updater);
#endif
}

namespace zentavo::ui {

QByteArray CarriedUpdater() {
    static const bool initialised = (InitCarriedUpdaterResource(), true);
    (void)initialised;
    QFile file(QStringLiteral(":/updater/zentavo-updater"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace zentavo::ui
