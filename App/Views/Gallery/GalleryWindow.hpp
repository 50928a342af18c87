#pragma once
// The design system's gallery as a program of its own, `lirm-app --gallery`: a window
// with every component in each state, apart from the application (no support folder, no
// socket, no lock). Options:
//   --appearance light|dark|system   the appearance to show (system by default)
//   --width N                        the window's width (900 by default)
//   --screenshot FILE                render the whole page, as tall as it is, into a PNG
//                                    offscreen and quit; QML warnings make it fail
#include <QImage>
#include <QString>
#include <optional>

class QQmlApplicationEngine;
class QQuickWindow;

namespace lirm::Gallery {

// Loads the gallery window into the engine (registering the QML types first); nullptr
// when it does not load.
QQuickWindow* load(QQmlApplicationEngine& engine);
// The whole page at the window's width, as tall as its content, after layout settled.
QImage renderPage(QQuickWindow& window);

// The program; argv holds "--gallery" among the options above. Makes its own application.
int run(int argc, char** argv);

} // namespace lirm::Gallery
