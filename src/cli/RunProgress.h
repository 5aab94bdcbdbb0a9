#pragma once

#include <condition_variable>
#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "addons/MessageBox.h"
#include "platform/NotifyTarget.h"

namespace zentavo {
class CUpdateManager;
}

namespace zentavo::cli {

// The command line's notify target and message box: prints the main window's progress texts
// as lines on `err` and lets the command wait for the end of the run.
class RunProgress final : public INotifyTarget, public IMessageBox {
public:
    // `compareOnly`: the run ends at WM_CATALOG_READY.
    RunProgress(CUpdateManager& manager, std::ostream& err, bool compareOnly);
    ~RunProgress();
    RunProgress(const RunProgress&) = delete;
    RunProgress& operator=(const RunProgress&) = delete;

    std::intptr_t Send(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) override;
    void Show(const std::string& text, const std::string& caption) override;

    // Waits until the run has ended and the manager is idle again.
    void Wait();

    bool Failed() const { return m_failed; }
    // WM_UPDATE_DONE's value (0 when none came).
    std::uintptr_t Done() const { return m_done; }
    // The add-ons the run meant to install (as the catalog and the selection stood when it was
    // ready) and those it reported installed.
    const std::set<std::string>& Expected() const { return m_expected; }
    const std::vector<std::string>& Installed() const { return m_installed; }

private:
    void Line(const std::string& text);
    void Finish();

    CUpdateManager& m_manager;
    std::ostream& m_err;
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_compareOnly;
    bool m_finished = false;
    bool m_failed = false;
    std::uintptr_t m_done = 0;
    std::string m_lastLine;
    std::set<std::string> m_expected;
    std::vector<std::string> m_installed;
};

} // namespace zentavo::cli
