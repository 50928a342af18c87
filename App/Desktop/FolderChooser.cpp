#include "App/Desktop/FolderChooser.hpp"

#include "App/Views/Design/Palette.hpp"

#include <QDir>
#include <QPointer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>

namespace lirm::FolderChooser {

namespace {

// Hands the dialog's answer on. The dialog's class is private to Qt, so its signals are
// reached by name, which needs a receiver with slots.
class Relay : public QObject {
    Q_OBJECT
public:
    Relay(QObject* dialog, QObject* context, std::function<void(const QString&)> chosen)
        : QObject(dialog), dialog_(dialog), context_(context), chosen_(std::move(chosen)) {}

public slots:
    void accepted() {
        const QString path = dialog_->property("selectedFolder").toUrl().toLocalFile();
        dialog_->deleteLater();
        if (context_ && !path.isEmpty()) {
            chosen_(path);
        }
    }
    void rejected() { dialog_->deleteLater(); }

private:
    QObject* dialog_;
    QPointer<QObject> context_;
    std::function<void(const QString&)> chosen_;
};

// Without a desktop dialog, Qt draws one in the window with the Basic style, whose colours
// come from the item palette, a light one unless told: the window gets the app's own, and
// keeps following it. Two parts of that dialog do not take it from the window: the path
// bar fills itself white whatever the palette, and the folder rows, which the list makes
// as the folder changes, keep the default palette; they are painted as they come.
void paintPalette(QObject* colours) {
    if (colours == nullptr) {
        return;
    }
    const Palette& palette = *Palette::shared();
    const std::pair<const char*, QColor> roles[] = {
        {"window", palette.surface()},         {"windowText", palette.text()},
        {"base", palette.canvas()},            {"alternateBase", palette.sunken()},
        {"text", palette.text()},              {"placeholderText", palette.textTertiary()},
        {"button", palette.sunken()},          {"buttonText", palette.text()},
        {"brightText", palette.onInk()},       {"highlight", palette.accent()},
        {"highlightedText", palette.text()},   {"light", palette.surface()},
        {"midlight", palette.hover()},         {"mid", palette.border()},
        {"dark", palette.borderStrong()},      {"shadow", palette.ambientShadow()},
        {"toolTipBase", palette.surface()},    {"toolTipText", palette.text()},
        {"link", palette.accent()},
    };
    for (const auto& [role, colour] : roles) {
        colours->setProperty(role, colour);
    }
    if (auto* disabled = colours->property("disabled").value<QObject*>()) {
        for (const char* role : {"windowText", "text", "buttonText"}) {
            disabled->setProperty(role, palette.textTertiary());
        }
    }
}

void paintRows(QQuickItem* list) {
    for (QQuickItem* row : list->childItems()) {
        if (row->inherits("QQuickFileDialogDelegate")) {
            paintPalette(row->property("palette").value<QObject*>());
        }
    }
}

void paint(QQuickWindow* window) {
    paintPalette(window->property("palette").value<QObject*>());
    for (QObject* child : window->findChildren<QObject*>()) {
        if (child->inherits("QQuickFolderBreadcrumbBar")) {
            if (auto* background = child->property("background").value<QObject*>()) {
                background->setProperty("color", Palette::shared()->canvas());
            }
        } else if (child->objectName() == QLatin1String("folderDialogListView")) {
            auto* rows = child->property("contentItem").value<QQuickItem*>();
            if (rows != nullptr && !rows->property("lirmRowsPainted").toBool()) {
                rows->setProperty("lirmRowsPainted", true);
                QObject::connect(rows, &QQuickItem::childrenChanged, rows, [rows] { paintRows(rows); });
            }
            if (rows != nullptr) {
                paintRows(rows);
            }
        }
    }
}

void followPalette(QQuickWindow* window) {
    paint(window);
    if (!window->property("lirmPaletteFollowed").toBool()) {
        window->setProperty("lirmPaletteFollowed", true);
        QObject::connect(Palette::shared(), &Palette::changed, window, [window] { paint(window); });
    }
}

QQuickWindow* hostWindow() {
    if (auto* focused = qobject_cast<QQuickWindow*>(QGuiApplication::focusWindow())) {
        return focused;
    }
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (auto* quick = qobject_cast<QQuickWindow*>(window); quick && quick->isVisible()) {
            return quick;
        }
    }
    return nullptr;
}

} // namespace

QString startFolder(const QString& start) {
    if (!start.isEmpty() && QFileInfo(start).isDir()) {
        return QFileInfo(start).absoluteFilePath();
    }
    return QDir::homePath();
}

QObject* open(QObject* context, const Request& request, std::function<void(const QString&)> chosen) {
    QQuickWindow* window = hostWindow();
    QQmlEngine* engine = window ? qmlEngine(window) : nullptr;
    if (engine == nullptr) {
        qWarning("The folder chooser needs a window of the application to open over.");
        return nullptr;
    }
    QQmlComponent component(engine);
    component.setData("import QtQuick.Dialogs\nFolderDialog {}\n", QUrl(QStringLiteral("qrc:/lirm/FolderChooser.qml")));
    QObject* dialog = component.beginCreate(engine->rootContext());
    if (dialog == nullptr) {
        qWarning("The folder chooser could not be made: %s", qPrintable(component.errorString()));
        return nullptr;
    }
    // The window owns it, so a chooser left open goes with the window.
    dialog->setParent(window);
    QQmlEngine::setObjectOwnership(dialog, QQmlEngine::CppOwnership);
    dialog->setProperty("parentWindow", QVariant::fromValue(static_cast<QWindow*>(window)));
    dialog->setProperty("title", request.title);
    dialog->setProperty("currentFolder", QUrl::fromLocalFile(startFolder(request.start)));
    if (!request.accept.isEmpty()) {
        dialog->setProperty("acceptLabel", request.accept);
    }
    dialog->setProperty("modality", QVariant::fromValue(Qt::WindowModal));
    component.completeCreate();
    auto* relay = new Relay(dialog, context, std::move(chosen));
    QObject::connect(dialog, SIGNAL(accepted()), relay, SLOT(accepted()));
    QObject::connect(dialog, SIGNAL(rejected()), relay, SLOT(rejected()));
    // A sheet closed while its chooser is open takes the chooser with it.
    QObject::connect(context, &QObject::destroyed, dialog, &QObject::deleteLater);
    followPalette(window);
    QMetaObject::invokeMethod(dialog, "open");
    // Its path bar is made on opening.
    paint(window);
    return dialog;
}

} // namespace lirm::FolderChooser

#include "FolderChooser.moc"
