#pragma once

#include <QObject>

#include "rtl/export.h"

// A dataset provider of the host's packages; the library module only holds one as a field.
class CBP_EXPORT SProvider : public QObject {
    Q_OBJECT
public:
    explicit SProvider(QObject* owner = nullptr);
    ~SProvider() override;
};
