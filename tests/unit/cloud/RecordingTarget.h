/*
 * Test double for INotifyTarget that keeps each sent message code together with a copy of the C
 * string wParam points to. A mutex guards the list, so senders on other threads and the test
 * reading Messages do not race.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/NotifyTarget.h"

namespace zentavo::test {

// Keeps every message it receives, with a copy of the text wParam points to.
class RecordingTarget final : public INotifyTarget {
public:
    struct Message {
        unsigned msg;
        bool hasText;
        std::string text;
        bool operator==(const Message&) const = default;
    };

    std::intptr_t Send(unsigned msg, std::uintptr_t wParam, std::intptr_t) override {
        const auto* text = reinterpret_cast<const char*>(wParam);
        std::lock_guard lock(m_mutex);
        // A zero wParam is stored as hasText false with empty text, so it stays distinct from a
        // pointer to an empty string.
        m_messages.push_back({msg, text != nullptr, text ? text : ""});
        return 0;
    }
    std::vector<Message> Messages() const {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Message> m_messages;
};

} // namespace zentavo::test
