#pragma once
// The main window, "main": Main.qml loaded into an engine for the hub that the
// views reach through `Hub`, and the hub's way to reopen it. The application loads
// it from main(); the screenshot mode renders it apart from the application:
//
//   lirm-app --screenshot-main FILE [--appearance light|dark|system] [--demo-home JSON]
//            [--width N] [--height N] [--palette QUERY] [--route NAME[=PAYLOAD]]
//
// builds a hub on a temporary home (the demo home's records when given, a memory
// vault, its own socket), renders the window offscreen into a PNG and quits; QML
// warnings make it fail. With --palette the command palette is open on that query;
// --route shows that page ("folder=~/src/api": a payload's "~/" is the temporary home),
// and "onboarding" the first-run page of a home that was never onboarded.
#include <QImage>

class QQmlApplicationEngine;
class QQuickWindow;

namespace lirm {

class AppServices;

namespace MainWindow {

// Registers the QML types, points `Hub` at the hub, loads the window (hidden) and
// makes the hub reopen it through the open-window action; nullptr when it does not
// load.
QQuickWindow* load(QQmlApplicationEngine& engine, AppServices& hub);

// The window's picture once layout and the first frames settled.
QImage render(QQuickWindow& window);

// True when argv asks for the screenshot mode.
bool wantsScreenshot(int argc, char** argv);
// The screenshot mode; makes its own application.
int runScreenshot(int argc, char** argv);

} // namespace MainWindow

} // namespace lirm
