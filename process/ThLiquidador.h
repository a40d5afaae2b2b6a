#pragma once

#include <atomic>
#include <functional>

#include <QThread>

#include "rtl/variant.h"

namespace hostfw {
class SDCOMConnection;
}

// The worker of one disbursement run (unit UBpDecom): its own connection to the application
// server, sign-in with the session's credentials, Procesar with the input array, and a result
// for the form (0 processed, 1 failed). Its message boxes go to the GUI thread and it waits
// for their dismissal. Not freed on termination: its creator frees it after it has finished.
class TThLiquidador : public QThread {
    Q_OBJECT
public:
    // Qt threads always start suspended: pBoSusp only says whether the constructor starts it.
    explicit TThLiquidador(bool pBoSusp);
    ~TThLiquidador() override;

    const rtl::Variant& DataIn() const { return FDataIn; }
    void setDataIn(const rtl::Variant& value) { FDataIn = value; }
    qint32 Resultado() const { return FInResultado.load(); }

    // True once Execute has released everything and stored the result.
    bool Terminado() const { return FBoTerminado.load(); }
    // Called on the worker thread as its very last step (the form wakes its event loop).
    void setOnTerminado(std::function<void()> f) { FOnTerminado = std::move(f); }

    // Steps 3 and 4 of Execute: the server identity by protocol ("DCOM" exactly selects the
    // classic server, anything else the bridge on this machine).
    static void ConfigurarConexion(hostfw::SDCOMConnection& c);
    // The nine-element login array of the session globals (raises on a non-numeric company).
    static rtl::Variant ArregloLogin();

protected:
    void run() override { Execute(); }
    void Execute();

private:
    rtl::Variant FDataIn;
    std::atomic<qint32> FInResultado{0};
    std::atomic<bool> FBoTerminado{false};
    std::function<void()> FOnTerminado;
};
