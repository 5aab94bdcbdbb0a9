#pragma once

#include "addons/InstallSet.h"

namespace zentavo::addons {

class AddonConfig;
class RunContext;

// Names inside the run's work folder below the staging folder. The full package has a name
// of its own, apart from the add-on save's "Interface.zip".
inline constexpr const char* kPackageFileName = "Interface.package.zip";
inline constexpr const char* kPackageFolderName = "addon-package";      // the unpacked package
inline constexpr const char* kStagedAddonsFolderName = "addon-staging"; // file by file

// Downloads the mirror's Interface.zip with the manager as progress receiver, streaming it
// into the staging folder (when the mirror fails it, from another mirror with the same
// Config.ini, RunContext::MirrorAfterFailure), unpacks it in
// the staging folder and puts each add-on of the install set found below its "Interface/" in
// place (entries elsewhere, add-ons outside the set, and add-ons without an info.ini, which
// would replace a working add-on with a broken one, are not installed). Then the add-on
// folder is scanned again and the catalog's states follow what is really there; each add-on
// of the set that became Installed is counted and reported. False when the package could not
// be had or unpacked (nothing was installed then). A package, its unpacking or the placing
// of its add-ons that would cross the disk's reserve (platform/DiskBudget.h) throws
// platform::NoDiskRoom instead, with nothing left in the staging folder and the add-on folder
// as it was.
bool InstallFullPackage(RunContext& run, const InstallPlan& plan, const AddonConfig& config);

// Downloads each add-on's files into its staged folder, several at once over reused
// connections (a failed file is tried once more on another mirror with the same Config.ini),
// and sends the progress over all files after each one, from the calling thread and in plan
// order. An add-on whose files all arrived is put in place, counted, marked Installed and
// reported; one with a failed file (transfer error or an HTTP status of 400 or more) is
// discarded and keeps its state and its old folder. An add-on with a file whose path, as
// Windows names it below the add-on folder, is beyond the game's path limit is refused the
// same way without fetching any of its files, as the unpacking of the package refuses it.
// Either method places an add-on where PlacementTargetOf says: into the installed folder in
// whatever letter case it has, or where its link leads; one that cannot be placed keeps its
// state and its folder. A file, or an add-on's placing, that would cross the disk's reserve
// ends the install: the add-ons placed before it stay, the staged files go, and
// platform::NoDiskRoom is thrown.
void InstallFileByFile(RunContext& run, const InstallPlan& plan);

} // namespace zentavo::addons
