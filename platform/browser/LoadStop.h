// Why a page's loading was stopped before it finished (see PageSession::stopStuckLoad).
#pragma once

#include <string>
#include <vector>

namespace browser {

struct LoadStop {
    // What had not come of the document itself.
    enum class Document { Whole, Silent, StillComing };
    Document document = Document::Whole;
    // The other requests that held its load, the oldest first.
    std::vector<std::string> held;
    bool stopped() const { return document != Document::Whole || !held.empty(); }
};

} // namespace browser
