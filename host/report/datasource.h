#pragma once

#include <vector>

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include "rtl/export.h"

namespace report {

// A dataset as the report engine sees it: a cursor over rows and the values of the current
// row by field name. A data band walks it from the first row; a header object reads the row
// the cursor stands on. An unknown field reads as an invalid QVariant (printed empty).
class CBP_EXPORT DataSource {
public:
    virtual ~DataSource();
    virtual void first() = 0;
    virtual void next() = 0;
    virtual bool eof() const = 0;
    virtual QVariant value(const QString& field) const = 0;
    // The printed text of a field; by default the value converted by the runtime's rules.
    virtual QString text(const QString& field) const;
};

// Rows held in memory, for tools and for sources that are not datasets.
class CBP_EXPORT MemorySource : public DataSource {
public:
    MemorySource() = default;
    explicit MemorySource(std::vector<QVariantMap> rows) : rows_(std::move(rows)) {}

    void append(QVariantMap row) { rows_.push_back(std::move(row)); }
    void clear()
    {
        rows_.clear();
        pos_ = 0;
    }
    int count() const { return int(rows_.size()); }

    void first() override { pos_ = 0; }
    void next() override
    {
        if (pos_ < rows_.size())
            ++pos_;
    }
    bool eof() const override { return pos_ >= rows_.size(); }
    QVariant value(const QString& field) const override;

private:
    std::vector<QVariantMap> rows_;
    size_t pos_ = 0;
};

} // namespace report
