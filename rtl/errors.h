#pragma once

#include <exception>
#include <memory>

#include <QByteArray>
#include <QString>

#include "rtl/export.h"

namespace rtl {

// Root of the runtime's exception hierarchy. The message can be rewritten so that a caller
// can prefix it and rethrow the same object ("Error GrabarLog: " + message).
class CBP_EXPORT Exception : public std::exception {
public:
    explicit Exception(QString message);
    ~Exception() override;

    const QString& message() const noexcept { return message_; }
    void setMessage(QString message);
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};

#define CBP_DECLARE_EXCEPTION(Name, Base) \
    class CBP_EXPORT Name : public Base { \
    public:                               \
        using Base::Base;                 \
        ~Name() override;                 \
    };

CBP_DECLARE_EXCEPTION(EConvertError, Exception)
CBP_DECLARE_EXCEPTION(EVariantError, Exception)
CBP_DECLARE_EXCEPTION(EInOutError, Exception)
CBP_DECLARE_EXCEPTION(EZeroDivide, Exception)
CBP_DECLARE_EXCEPTION(EInvalidOp, Exception)
CBP_DECLARE_EXCEPTION(EListError, Exception)
CBP_DECLARE_EXCEPTION(EInvalidCast, Exception)
CBP_DECLARE_EXCEPTION(EDatabaseError, Exception)
CBP_DECLARE_EXCEPTION(EOleError, Exception)

} // namespace rtl
