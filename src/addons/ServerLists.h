#pragma once

#include <string>
#include <vector>

namespace zentavo {

// What ServerList.xml names: the client servers and the add-on mirrors of each edition.
struct ServerLists {
    std::vector<std::string> clients;
    std::vector<std::string> formalMirrors;
    std::vector<std::string> expMirrors;

    bool Complete() const {
        return !clients.empty() && !formalMirrors.empty() && !expMirrors.empty();
    }
};

} // namespace zentavo
