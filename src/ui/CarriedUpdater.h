#pragma once

#include <QByteArray>

namespace zentavo::ui {

// The bytes of the zentavo-updater this build made (src/updater), carried as the resource
// ":/updater/zentavo-updater": what the update offer writes out as "Update". Empty when the
// resource is missing (a build without the updater).
QByteArray CarriedUpdater();

} // namespace zentavo::ui
