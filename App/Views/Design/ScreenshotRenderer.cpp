#include "App/Views/Design/ScreenshotRenderer.hpp"

#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtGlobal>

namespace lirm {

bool screenshotsUseOpenGL() { return qgetenv("LIRM_SCREENSHOT_RENDERER") == "opengl"; }

void useScreenshotRenderer() {
    if (screenshotsUseOpenGL()) {
        // The offscreen platform has no OpenGL of its own: the X display xvfb-run gives.
        qputenv("QT_QPA_PLATFORM", "xcb");
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
        return;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

std::string screenshotSuffix() { return screenshotsUseOpenGL() ? "-opengl" : ""; }

} // namespace lirm
