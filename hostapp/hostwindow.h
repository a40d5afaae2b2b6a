#pragma once

#include <QMainWindow>
#include <QPointer>

namespace hostapp {

class PluginLibrary;

// The host's frame: shows the plug-in's form as its central widget and unloads the plug-in
// when it closes (the form goes with the unload, not with the frame).
class HostWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit HostWindow(PluginLibrary& plugin, QWidget* parent = nullptr);
    ~HostWindow() override;

    // Finds the plug-in's window by its handle and places it in the frame; false when no
    // widget of this process has that handle.
    bool embed(uint32_t handle);
    QWidget* form() const { return form_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void release();
    PluginLibrary& plugin_;
    QPointer<QWidget> form_;
};

} // namespace hostapp
