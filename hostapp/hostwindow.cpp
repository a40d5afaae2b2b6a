#include "hostapp/hostwindow.h"

#include <QCloseEvent>

#include "host/ui/tfrmformaprocesos.h"
#include "hostapp/pluginlibrary.h"

namespace hostapp {

HostWindow::HostWindow(PluginLibrary& plugin, QWidget* parent)
    : QMainWindow(parent), plugin_(plugin)
{
    setObjectName(QStringLiteral("HostWindow"));
}

HostWindow::~HostWindow()
{
    release();
}

bool HostWindow::embed(uint32_t handle)
{
    if (handle == 0)
        return false;
    QWidget* w = QWidget::find(WId(handle));
    if (!w)
        return false;
    form_ = w;
    const QSize size = w->size();
    setWindowTitle(w->windowTitle());
    setCentralWidget(w);
    w->show();
    resize(size.expandedTo(QSize(640, 480)));
    return true;
}

void HostWindow::release()
{
    // The plug-in frees its form; the frame only lets go of it first, so that the frame's
    // own destruction never deletes it a second time.
    if (form_) {
        takeCentralWidget();
        form_->hide();
        form_->setParent(nullptr);
    }
    plugin_.unload();
}

void HostWindow::closeEvent(QCloseEvent* event)
{
    // A process form may not be able to close yet (a run it waits on): it closes the frame
    // itself once it can.
    if (auto* f = qobject_cast<TFrmFormaProcesos*>(form_.data()); f && !f->CloseQuery()) {
        event->ignore();
        return;
    }
    release();
    QMainWindow::closeEvent(event);
}

} // namespace hostapp
