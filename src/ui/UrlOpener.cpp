/*
 * Opens web addresses through a replaceable opener kept in one function-local static; while that
 * opener is empty, QDesktopServices opens them.
 */
#include "ui/UrlOpener.h"

#include <utility>

#include <QDesktopServices>

namespace zentavo::ui {

namespace {

BrowserOpener& CurrentOpener() {
    static BrowserOpener opener;
    return opener;
}

} // namespace

bool OpenInBrowser(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    // The scheme is compared in lower case, so HTTP passes too; an address without a host is
    // refused.
    if (!url.isValid() || (scheme != "http" && scheme != "https") || url.host().isEmpty())
        return false;
    if (const BrowserOpener& opener = CurrentOpener())
        return opener(url);
    return QDesktopServices::openUrl(url);
}

BrowserOpener SetBrowserOpener(BrowserOpener opener) {
    return std::exchange(CurrentOpener(), std::move(opener));
}

} // namespace zentavo::ui
