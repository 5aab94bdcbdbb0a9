#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "addons/RunStages.h"
#include "addons/UpdateManager.h"

namespace zentavo::test {

// A notify target that remembers every message, with the text of text messages.
class RecordingTarget final : public INotifyTarget {
public:
    struct Message {
        unsigned msg;
        std::uintptr_t wParam;
        std::intptr_t lParam;
        std::string text;
        bool operator==(const Message&) const = default;
    };

    std::function<void(unsigned)> onSend; // runs inside Send, on the sender's thread

    std::intptr_t Send(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) override {
        Message m{msg, wParam, lParam, {}};
        const bool textParam = (msg == WM_UPDATE_PROGRESS || msg == WM_ADDON_INSTALLED);
        if (textParam && wParam != 0) {
            m.text = reinterpret_cast<const char*>(wParam);
            m.wParam = 1; // the pointer itself means nothing after the call
        }
        {
            std::lock_guard lock(m_mutex);
            m_messages.push_back(m);
        }
        if (onSend)
            onSend(msg);
        return 0;
    }

    std::vector<Message> Messages() const {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }
    void Clear() {
        std::lock_guard lock(m_mutex);
        m_messages.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Message> m_messages;
};

inline RecordingTarget::Message Msg(unsigned msg, std::uintptr_t w = 0, std::intptr_t l = 0,
                                    std::string text = {}) {
    return {msg, w, l, std::move(text)};
}

// Waits up to `limit` for `done`; true when it came true.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A fake home with the context's folders in it, a game folder, and a Zentavo.ini to start from.
class ManagerFixture : public ::testing::Test {
protected:
    AppFolders Folders() const {
        return {m_home.Documents() / "Zentavo", m_home.DataHome() / "Orlenta" / "Zentavo",
                m_home.WinePrefix()};
    }
    std::filesystem::path IniFile() const { return Folders().configFolder / "Zentavo.ini"; }

    std::filesystem::path MakeGame(const std::string& name) {
        const auto folder = m_home.Home() / name;
        WriteAll(folder / "Jx3Client.exe", "MZ");
        return folder;
    }

    // Zentavo.ini with these "key = value" lines below [setting].
    void WriteIni(const std::vector<std::pair<std::string, std::string>>& lines) {
        std::string text = "[setting]\r\n";
        for (const auto& [key, value] : lines)
            text += key + " = " + value + "\r\n";
        WriteAll(IniFile(), text);
    }

    // A context that reads Zentavo.ini as it is now.
    std::unique_ptr<CAppContext> MakeContext() const {
        return std::make_unique<CAppContext>(Folders());
    }

    // A manager over a context of its own (Context()), which the fixture keeps until the
    // test ends.
    std::unique_ptr<CUpdateManager>
    MakeManager(std::unique_ptr<addons::IRunStages> stages = nullptr) {
        m_contexts.push_back(MakeContext());
        return std::make_unique<CUpdateManager>(*m_contexts.back(), std::move(stages));
    }

    FakeHome m_home;
    // The contexts of MakeManager, gone after every manager of the test and before the home.
    std::vector<std::unique_ptr<CAppContext>> m_contexts;
};

} // namespace zentavo::test
