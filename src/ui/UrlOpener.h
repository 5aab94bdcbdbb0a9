#pragma once

#include <functional>

#include <QUrl>

namespace zentavo::ui {

// Where web addresses leave the program for the desktop's browser.
using BrowserOpener = std::function<bool(const QUrl&)>;

// Opens an http or https address in the desktop's browser; any other scheme (file:, a
// custom handler, javascript:) is refused, so a page cannot make the program start a
// local program or open a local file. False when refused or when the desktop failed.
bool OpenInBrowser(const QUrl& url);

// Replaces the desktop's opener (tests watch what would be opened); an empty function puts
// the desktop back. Returns the previous one. Call on the UI thread.
BrowserOpener SetBrowserOpener(BrowserOpener opener);

} // namespace zentavo::ui
