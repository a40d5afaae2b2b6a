/*
 * Carries one run through the application server on a thread of its own: connect, sign in, call
 * Procesar, disconnect, publish the result. Every step before the disconnect sits in one try
 * block, so a failure at any of them skips the rest and ends as result 1. The input and the
 * callback are plain members without a lock and must be set before the thread starts.
 */
#include "process/ThLiquidador.h"

#include <memory>

#include "host/app/globals.h"
#include "host/remote/sdcomconnection.h"
#include "host/ui/dialogs.h"
#include "rtl/convert.h"
#include "rtl/errors.h"

using rtl::Variant;

TThLiquidador::TThLiquidador(bool pBoSusp)
{
    // Pass true when input or a callback has to be set first, as the form does before calling
    // start itself.
    if (!pBoSusp)
        start();
}

TThLiquidador::~TThLiquidador()
{
    // Destroying a QThread that is still running aborts the program, so this blocks until run has
    // returned.
    wait();
}

Variant TThLiquidador::ArregloLogin()
{
    // The elements are positional, so their order must not change.
    return Variant::arrayOf({Variant(gStAliasCnx), Variant(gStCodiUsua), Variant(gStPassUsua),
                             Variant(gStTipoUsuario), Variant(rtl::strToInt(gStCodiEmpr)),
                             Variant(gStNombProg), Variant(gStDirIP), Variant(gStProtocolo),
                             Variant(QStringLiteral("N"))});
}

void TThLiquidador::ConfigurarConexion(hostfw::SDCOMConnection& c)
{
    c.close();
    c.setComputerName(gStParSrv);
    c.setServerGUID(gStServerGUID);
    c.setServerName(gStServerName);
    c.setSServerGUID(QString());
    c.setSServerName(QString());
    c.setSPublicKeyToken(QString());
    // The comparison is case-sensitive: "dcom" also takes this branch and replaces the values set
    // above.
    if (gStProtocolo != QLatin1String("DCOM")) {
        c.setComputerName(QString());
        c.setServerGUID(gStServerGUIDNet);
        c.setServerName(gStServerNameNet);
        c.setSServerGUID(gStServerGUIDNet);
        c.setSServerName(gStServerNameNet);
        c.setSPublicKeyToken(gStPublicKeyToken);
    }
}

void TThLiquidador::Execute()
{
    qint32 resultado = 0;
    // No owner: the connection lives in this thread and is released here, also on failure.
    auto FDcomCnction = std::make_unique<hostfw::SDCOMConnection>();
    try {
        Variant login = ArregloLogin();
        Variant output = Variant::createArray(0, -1);
        Variant errorText{QString()};

        ConfigurarConexion(*FDcomCnction);
        FDcomCnction->open();
        auto server = FDcomCnction->appServer();
        // The computer name was left empty for this case, so the real server is passed here,
        // before the login.
        if (gStProtocolo != QLatin1String("DCOM")) {
            Variant protocolo{gStProtocolo};
            Variant servidor{gStParSrv};
            server.call(QStringLiteral("Set_Appserver"), protocolo, servidor);
        }

        const Variant r = server.call(QStringLiteral("ProgramLogin"), login, output, errorText);
        if (r.toInt() != 0) {
            const QString text = QStringLiteral("Error al iniciar sesión: ") +
                                 errorText.toStringOrEmpty();
            // The throw lands in the handler below, which shows a second box, and Procesar is not
            // called.
            hostfw::showMessage(text);
            throw rtl::Exception(text);
        }

        Variant input = FDataIn;
        Variant salida = Variant::createArray(0, -1);
        const Variant p = server.call(QStringLiteral("Procesar"), input, salida, errorText);
        // Any status but 0 is a failure; the form only learns 0 or 1.
        resultado = p.toInt() != 0 ? 1 : 0;
        if (resultado != 0) {
            const QString text = QStringLiteral("Error al iniciar procesar Desembolso: ") +
                                 errorText.toStringOrEmpty();
            hostfw::showMessage(text);
            throw rtl::Exception(text);
        }
    } catch (const rtl::Exception& e) {
        resultado = 1;
        hostfw::showMessage(QStringLiteral("Error en la ejecución del hilo de Desembolso: ") +
                            e.message());
    } catch (const std::exception& e) {
        resultado = 1;
        hostfw::showMessage(QStringLiteral("Error en la ejecución del hilo de Desembolso: ") +
                            QString::fromLocal8Bit(e.what()));
    }
    try {
        FDcomCnction->close();
    } catch (...) {
        // A server that went away cannot end the instance; it expires there.
    }
    FDcomCnction.reset();
    FInResultado.store(resultado);
    // Set after the connection is released and the result stored, so whoever sees true can read
    // Resultado.
    FBoTerminado.store(true);
    // Called after the flag is set: a waiter woken earlier could find it still false and go back
    // to sleep.
    if (FOnTerminado)
        FOnTerminado();
}
