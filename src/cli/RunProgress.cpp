#include "cli/RunProgress.h"

#include <chrono>
#include <ostream>
#include <thread>

#include "addons/Catalog.h"
#include "addons/RunDisplay.h"
#include "addons/UpdateManager.h"
#include "platform/Printable.h"

namespace zentavo::cli {

RunProgress::RunProgress(CUpdateManager& manager, std::ostream& err, bool compareOnly)
    : m_manager(manager), m_err(err), m_compareOnly(compareOnly) {
    m_manager.SetNotifyWindow(this);
    m_manager.SetMessageBox(this);
}

RunProgress::~RunProgress() {
    // Any run is over (Wait) or never started; nothing sends to this object afterwards.
    m_manager.SetNotifyWindow(nullptr);
    m_manager.SetMessageBox(nullptr);
}

void RunProgress::Line(const std::string& text) {
    // The package's progress arrives many times per percent; each line once.
    if (text == m_lastLine)
        return;
    m_lastLine = text;
    // Texts carry add-on titles and file names from the mirror.
    m_err << platform::Printable(text) << "\n" << std::flush;
}

void RunProgress::Finish() {
    std::lock_guard lock(m_mutex);
    m_finished = true;
    m_ended.notify_all();
}

std::intptr_t RunProgress::Send(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
    const auto display = addons::RunDisplayOf(msg, wParam, lParam);
    switch (msg) {
    case WM_UPDATE_STAGE:
        if (display)
            Line(display->text);
        break;
    case WM_UPDATE_PROGRESS:
        if (lParam == kRunFailed) {
            // The window shows its name here; a line should say what went wrong.
            m_failed = true;
            Line(wParam != 0                  ? std::string(reinterpret_cast<const char*>(wParam))
                 : m_manager.LastRunBlocked() ? kGameFolderBusyText
                 : m_manager.IsCatalogReady() ? "插件更新失败：安装中途出错"
                                              : "插件更新失败：无法下载服务器配置或插件配置");
            Finish();
        } else if (wParam != 0) {
            Line(display->text + " " + std::to_string(display->position) + "%");
        }
        break;
    case WM_CATALOG_READY: {
        const auto selection = m_manager.GetSelection();
        for (const auto& entry : m_manager.CatalogSnapshot()) {
            if (addons::IncludedInRun(entry, selection))
                m_expected.insert(entry.name);
        }
        if (m_compareOnly)
            Finish();
        break;
    }
    case WM_ADDON_INSTALLED:
        if (wParam != 0)
            m_installed.emplace_back(reinterpret_cast<const char*>(wParam));
        break;
    case WM_UPDATE_DONE:
        m_done = wParam;
        // A run that failed while installing still ends with this message; its "all
        // updated" would contradict the failure just printed.
        if (!m_failed)
            Line(display->text);
        Finish();
        break;
    default:
        break;
    }
    return 0;
}

void RunProgress::Show(const std::string& text, const std::string& caption) {
    m_err << platform::Printable(caption) << ": " << platform::Printable(text) << "\n"
          << std::flush;
}

void RunProgress::Wait() {
    {
        std::unique_lock lock(m_mutex);
        // A run that ends without its last message (it was stopped) still ends the wait.
        while (!m_finished && m_manager.IsBusy())
            m_ended.wait_for(lock, std::chrono::milliseconds(100));
    }
    // The worker clears busy as its very last action, right after its last message.
    while (m_manager.IsBusy())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

} // namespace zentavo::cli
