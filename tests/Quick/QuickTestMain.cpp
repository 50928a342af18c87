// The Qt Quick Test runner of the design system: offscreen, with the software renderer
// (no display, no GPU), the QML module "Lirm" registered and found in the resources.
#include "App/Views/Design/DesignTypes.hpp"

#include <QObject>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QtQuickTest/quicktest.h>
#include <cstdlib>

namespace {

class Setup : public QObject {
    Q_OBJECT

public slots:
    void qmlEngineAvailable(QQmlEngine* engine) {
        lirm::registerQmlTypes();
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    }
};

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    Setup setup;
    return quick_test_main_with_setup(argc, argv, "design", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "QuickTestMain.moc"
