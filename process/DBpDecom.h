#pragma once

#include <QObject>
#include <QPointer>

#include <QLabel>
class SClientDataSet;
class TDataSet;
namespace datacore {
class IProviderSource;
}

// The loan-selection module: the active loans a run works on (QryBpDecom, shown by the
// form's grid and narrowed by its selection button) and the lookup of each holder's name
// (QryBiemple). Both are remote datasets served through the form's connection.
class TDtmBpDecom : public QObject {
    Q_OBJECT
public:
    explicit TDtmBpDecom(QObject* owner = nullptr);
    ~TDtmBpDecom() override;

    SClientDataSet* QryBpDecom = nullptr;
    SClientDataSet* QryBiemple = nullptr;

    // The form binds its connection (remote server of both datasets) and its record-count
    // label when it is created.
    void setRemoteServer(datacore::IProviderSource* server);
    void setRecordCountLabel(QLabel* label) { Label2 = label; }

    // The statement the module starts with (and that the selection button extends).
    static const char* const kBaseStatement;

    // Name lookups made so far (one per loan row whose calculated fields were computed).
    int nameLookups() const { return nameLookups_; }

    void QryBpDecomCalcFields(TDataSet& DataSet);
    void QryBpDecomAfterOpen(TDataSet& DataSet);
    void QryBpDecomAfterClose(TDataSet& DataSet);

private:
    void CrearCampos();
    QPointer<QLabel> Label2;
    int nameLookups_ = 0;
};
