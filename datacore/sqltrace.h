#pragma once

#include <deque>
#include <utility>
#include <vector>

#include <QString>

#include "rtl/export.h"
#include "rtl/variant.h"

namespace datacore {

// One statement as it was sent: the text after conditional-block expansion, with its markers,
// and the bound parameters in the order of their first marker.
struct CBP_EXPORT TracedStatement {
    QString text;
    std::vector<std::pair<QString, rtl::Variant>> params;

    const rtl::Variant* param(const QString& name) const; // letter case ignored
};

// The statement trace of a connection: the last `capacity` statements, oldest first. It is kept
// in memory for the program's own inspection; it is written to the log only when a query asks
// for it (SLogSQL / DebugMode).
class CBP_EXPORT SqlTrace {
public:
    void record(TracedStatement statement);
    const std::deque<TracedStatement>& statements() const { return items_; }
    std::vector<QString> texts() const;
    int count() const { return static_cast<int>(items_.size()); }
    const TracedStatement& last() const; // raises EListError when empty
    void clear() { items_.clear(); }
    int capacity() const { return capacity_; }
    void setCapacity(int capacity);
    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }

private:
    std::deque<TracedStatement> items_;
    int capacity_ = 2000;
    bool enabled_ = true;
};

} // namespace datacore
