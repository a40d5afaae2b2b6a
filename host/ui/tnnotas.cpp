/*
 * A bold label that stores title and note separately and rebuilds its whole text from both after
 * either setter, so the setters work in any order.
 */
#include "host/ui/tnnotas.h"

TNNotas::TNNotas(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QFont f = font();
    f.setBold(true);
    setFont(f);
}

void TNNotas::setTituloForma(const QString& title)
{
    titulo_ = title;
    refresh();
}

void TNNotas::setNota(const QString& note)
{
    nota_ = note;
    refresh();
}

void TNNotas::refresh()
{
    // Plain text: a title is never read as markup.
    setText(nota_.isEmpty() ? titulo_ : titulo_ + QLatin1Char('\n') + nota_);
}
