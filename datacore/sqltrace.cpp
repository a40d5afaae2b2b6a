/*
 * Keeps a bounded queue of sent statements. Recording and lowering the capacity both drop from the
 * front, so the newest entries survive in their original order.
 */
#include "datacore/sqltrace.h"

#include "rtl/errors.h"

namespace datacore {

const rtl::Variant* TracedStatement::param(const QString& name) const
{
    // The first match wins. The pointer refers into params and lasts only as long as that vector
    // is left unchanged.
    for (const auto& [n, v] : params)
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return &v;
    return nullptr;
}

void SqlTrace::record(TracedStatement statement)
{
    if (!enabled_ || capacity_ <= 0)
        return;
    while (static_cast<int>(items_.size()) >= capacity_)
        items_.pop_front();
    items_.push_back(std::move(statement));
}

std::vector<QString> SqlTrace::texts() const
{
    std::vector<QString> out;
    out.reserve(items_.size());
    for (const auto& s : items_)
        out.push_back(s.text);
    return out;
}

const TracedStatement& SqlTrace::last() const
{
    if (items_.empty())
        throw rtl::EListError(QStringLiteral("List index out of bounds (-1)"));
    return items_.back();
}

void SqlTrace::setCapacity(int capacity)
{
    capacity_ = capacity;
    // A negative capacity counts as zero here and empties the queue.
    while (static_cast<int>(items_.size()) > std::max(capacity_, 0))
        items_.pop_front();
}

} // namespace datacore
