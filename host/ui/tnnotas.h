#pragma once

#include <QLabel>

#include "rtl/export.h"

// The title notes of a process form: the form's title (TituloForma) in bold, with an
// optional note under it.
class CBP_EXPORT TNNotas : public QLabel {
    Q_OBJECT
public:
    explicit TNNotas(QWidget* parent = nullptr);

    QString tituloForma() const { return titulo_; }
    void setTituloForma(const QString& title);
    QString nota() const { return nota_; }
    void setNota(const QString& note);

private:
    void refresh();
    QString titulo_;
    QString nota_;
};
